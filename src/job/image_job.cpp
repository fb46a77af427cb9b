#include "job/image_job.h"

#include <cstdint>
#include <optional>

#include "image/deep_lines.h"
#include "image/png_writer.h"
#include "job/exr_output.h"
#include "platform/free_memory.h"
#include "platform/output_lock.h"
#include "render/ray_farm.h"
#include "render/render_context.h"
#include "render/render_image.h"
#include "resume/checkpoint_keeper.h"
#include "scene/output_files_check.h"
#include "scene/parameter_check.h"
#include "setup/scene_setup.h"

namespace zantir {

namespace {

// The free memory less what a later part of the job keeps for itself.
class ReservedMemory : public FreeMemory {
  public:
    ReservedMemory(const FreeMemory& free, std::uint64_t reserved)
        : free(free), reserved(reserved) {}
    std::uint64_t bytes() const override {
        const std::uint64_t all = free.bytes();
        return all > reserved ? all - reserved : 0;
    }

  private:
    const FreeMemory& free;
    std::uint64_t reserved;
};

}  // namespace

std::vector<SceneProblem> imageJobProblems(const ImageJob& job) {
    std::vector<SceneProblem> problems = parameterProblems(job.params);
    if (!problems.empty()) return problems;
    return outputFileProblems(job.params, job.inputs);
}

JobResult runImageJob(const ImageJob& job, Platform& platform, JobObserver& observer) {
    const SceneParams& params = job.params;
    Console& console = platform.console;
    JobResult result;
    // Before the lock creates the output: an output that is an input is never touched.
    result.problems = outputFileProblems(params, job.inputs);
    if (!result.problems.empty()) {
        result.end = JobEnd::refused;
        return result;
    }
    // Held until the job ends, so that no other run writes this image meanwhile.
    OutputLock lock;
    if (!lock.acquire(params.outputFile, !params.continueFlag)) {
        result.end = JobEnd::refused;
        result.writtenByAnother = true;
        return result;
    }
    // The EXR is made once the image is finished, while the band is still held: its memory is
    // kept from what the band may take, and a run without room for it is refused before the
    // render, not after it.
    const std::uint64_t exrBytes =
        params.exrFile.empty() ? 0
                               : exrOutputMemoryBytes(params.width, params.height, params.exrBits);
    const std::uint64_t freeBytes = platform.memory.bytes();
    if (exrBytes > freeBytes) {
        console.note(format(
            "\nNot enough free memory for OUTPUT_EXRFILE '%s': a %dx%d image "
            "needs %llu bytes to write it, and %llu are free\n",
            params.exrFile.c_str(), params.width, params.height,
            static_cast<unsigned long long>(exrBytes), static_cast<unsigned long long>(freeBytes)));
        return result;
    }
    ReservedMemory memory(platform.memory, exrBytes);
    Platform reserved{console, platform.clock, platform.tone,
                      memory,  platform.farm,  platform.stopSeconds};
    RenderContext context;
    if (!setupScene(params, context, reserved)) return result;
    TgaWriter& output = *context.output;
    result.height = output.height;
    // Part of setting up: a resume picks up the sweep state it was stopped in, or is refused
    // when the checkpoint shows that the lines in the file were made from other parameters.
    std::optional<CheckpointKeeper> checkpoints;
    if (job.checkpoints) {
        checkpoints.emplace(params, context, console);
        checkpoints->stopSeconds = platform.stopSeconds;
        if (!checkpoints->begin()) {
            result.end = JobEnd::refused;
            result.lines = output.cursorY;
            return result;
        }
    }
    result.rendered = true;
    result.alreadyComplete = output.done;

    const long long start = platform.clock.seconds();
    observer.rendering(output.width, output.height, output.cursorY);
    RenderOptions options;
    options.clock = &platform.clock;
    options.stop = job.stop;
    options.linesDone = [&](int nextLine) {
        if (checkpoints) checkpoints->linesDone(nextLine);
        observer.linesDone(nextLine);
    };
    if (checkpoints) {
        options.wantsLinesDone = [&checkpoints](int nextLine) {
            return checkpoints->wantsLines(nextLine);
        };
        options.beforeLines = [&checkpoints] { checkpoints->waitForOpening(); };
    }
    if (platform.farm != nullptr) {
        platform.farm->begin(params, context);
        options.tracer = platform.farm;
    }
    const RenderEnd ended = renderImage(context, console, options);
    result.seconds = platform.clock.seconds() - start;
    result.lines = output.cursorY;
    if (output.failed()) return result;
    if (output.interrupted()) {
        // Lines given up inside the tracer left their carves in the band: the checkpoint
        // already on disk, from an earlier line, is the one to continue from.
        observer.stopping(output.cursorY, output.height);
        if (checkpoints && ended != RenderEnd::InsideLines) checkpoints->stopped(options.stop);
        output.close();
        result.end = JobEnd::stopped;
        return result;
    }
    // Everything is on the disk before the job calls itself done.
    if (checkpoints) checkpoints->waitForWrite();
    if (!output.close()) return result;
    if (checkpoints) checkpoints->finished();
    if (!params.exrFile.empty() && !writeExrOutput(params, context, 0, console)) return result;
    if (!params.pngFile.empty()) {
        const std::string deepFile =
            params.pngBits == 16 ? DeepLines::pathFor(params.outputFile) : std::string();
        if (!writePngFromTga(params.outputFile, params.pngFile, console, deepFile)) return result;
    }
    result.end = JobEnd::finished;
    return result;
}

}  // namespace zantir
