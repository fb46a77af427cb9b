/*
 * Renders a scene for the explorer in two ways. renderPreview sets up a possibly coarser scene and
 * renders straight into the caller's memory, while renderWholeFile runs a complete image job into
 * a temporary directory and reads one file back as bytes. Both build a platform with a silent tone
 * and a console that collects text, so that a refusal can be explained in the message.
 */
#include "explore/preview_render.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "job/image_job.h"
#include "platform/monotonic_clock.h"
#include "platform/silent_console.h"
#include "platform/system_free_memory.h"
#include "platform/text_console.h"
#include "render/render_context.h"
#include "render/render_image.h"
#include "setup/scene_setup.h"

namespace zantir {

namespace {

// A preview plays no tone.
class NoTone : public Tone {
  public:
    void start(int) override {}
    void wait(int) override {}
    void stop() override {}
};

// A directory of its own under the temporary directory, removed with everything in it.
class PrivateDirectory {
  public:
    PrivateDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                              "/zantir-explore-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern holds the real name only after
        // success. Until then path stays empty, and the destructor has nothing to remove.
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~PrivateDirectory() {
        // With an error code, a file that cannot be removed is passed over instead of throwing out
        // of the destructor.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    // A copy would remove the directory while the other object still relies on it.
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    std::string path;  // empty when it could not be made
};

class NoObserver : public JobObserver {
  public:
    void rendering(int, int, int) override {}
    void linesDone(int) override {}
};

}  // namespace

SceneParams previewScene(const SceneParams& params, int step) {
    SceneParams scene = params;
    scene.continueFlag = false;
    if (step <= 1) return scene;
    // Rounding up keeps a side from falling to 0: a width of 801 at step 4 gives 804 / 4 = 201,
    // and a width of 3 at step 64 still gives 1.
    scene.width = static_cast<std::int16_t>((params.width + step - 1) / step);
    scene.height = static_cast<std::int16_t>((params.height + step - 1) / step);
    scene.antialias = 1;
    return scene;
}

PreviewResult renderPreview(const SceneParams& params, int step, const StopRequest& stop,
                            PreviewImage& image, std::string& message) {
    const SceneParams scene = previewScene(params, step);
    TextConsole console;
    MonotonicClock clock;
    NoTone tone;
    SystemFreeMemory memory;
    Platform platform{console, clock, tone, memory};
    RenderContext context;
    // The setup gets the caller's vector for the lines, so nothing is copied after the render.
    if (!setupScene(scene, context, platform, &image.lines)) {
        message = console.lines();
        if (message.empty()) message = "the scene cannot be set up";
        return PreviewResult::refused;
    }
    image.width = scene.width;
    image.height = scene.height;

    SilentConsole quiet;
    RenderOptions options;
    options.stop = stop;
    renderImage(context, quiet, options);
    if (context.output->failed()) {
        message = "the image could not be kept in memory";
        return PreviewResult::refused;
    }
    // No failure and not done means that the stop came before the last line.
    return context.output->done ? PreviewResult::done : PreviewResult::stopped;
}

}  // namespace zantir

namespace zantir {

PreviewResult renderWholeFile(const SceneParams& params, WholeFile kind, const StopRequest& stop,
                              std::string& bytes, std::string& message) {
    // Declared first and so destroyed last: the directory outlives the job and the stream that use
    // its files.
    PrivateDirectory dir;
    if (dir.path.empty()) {
        message = "no temporary directory could be made for the image";
        return PreviewResult::refused;
    }
    ImageJob job;
    job.params = params;
    job.params.continueFlag = false;
    job.params.outputFile = dir.path + "/scene.tga";
    // Only the file asked for: the other takes time, and the scene's names are not the
    // explorer's to write.
    job.params.pngFile = kind == WholeFile::png ? dir.path + "/scene.png" : std::string();
    job.params.exrFile = kind == WholeFile::exr ? dir.path + "/scene.exr" : std::string();
    job.stop = stop;
    job.checkpoints = false;  // nothing resumes it
    TextConsole console;
    MonotonicClock clock;
    NoTone tone;
    SystemFreeMemory memory;
    Platform platform{console, clock, tone, memory};
    NoObserver observer;
    const JobResult result = runImageJob(job, platform, observer);
    // Tested before the other ends, so that a stop is not reported as a refusal with a made-up
    // reason.
    if (result.end == JobEnd::stopped) return PreviewResult::stopped;
    if (result.end != JobEnd::finished) {
        // The problems are joined as "first; second". The text is appended, so the caller passes
        // an empty message.
        for (const SceneProblem& problem : result.problems) {
            message += (message.empty() ? "" : "; ") + problem.text;
        }
        if (message.empty()) message = console.lines();
        if (message.empty()) message = "the scene cannot be rendered";
        return PreviewResult::refused;
    }
    const bool png = kind == WholeFile::png;
    std::ifstream file(png ? job.params.pngFile : job.params.exrFile, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        message = png ? "the PNG could not be read back" : "the EXR could not be read back";
        return PreviewResult::refused;
    }
    return PreviewResult::done;
}

}  // namespace zantir
