#include "explore/preview_render.h"

#include "explore/text_console.h"
#include "platform/monotonic_clock.h"
#include "platform/silent_console.h"
#include "platform/system_free_memory.h"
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

}  // namespace

SceneParams previewScene(const SceneParams& params, int step) {
    SceneParams scene = params;
    scene.continueFlag = 0;
    if (step <= 1) return scene;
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
    return context.output->done ? PreviewResult::done : PreviewResult::stopped;
}

}  // namespace zantir
