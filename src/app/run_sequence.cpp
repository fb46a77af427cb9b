#include "app/run_sequence.h"

#include <cmath>
#include <cstdlib>

#include "image/deep_lines.h"
#include "image/png_writer.h"
#include "platform/output_lock.h"
#include "render/render_context.h"
#include "render/render_image.h"
#include "resume/checkpoint_keeper.h"
#include "setup/scene_setup.h"

namespace zantir {

namespace {

constexpr int kToneHighest = 2500;  // hertz
constexpr int kToneLowest = 500;
constexpr int kToneStep = 100;
constexpr int kToneMilliseconds = 20;

void fallingTone(Tone& tone) {
    for (int hertz = kToneHighest; hertz >= kToneLowest; hertz -= kToneStep) {
        tone.start(hertz);
        tone.wait(kToneMilliseconds);
    }
    tone.stop();
}

// Any value but an empty one turns the final tone off.
bool toneWanted() {
    const char* off = std::getenv(kNoToneVariable);
    return off == nullptr || off[0] == '\0';
}

}  // namespace

int runSequence(SceneParams& params, Platform& platform) {
    Console& console = platform.console;
    console.print("\nSetting up resources...");
    // Held until the run ends, so that no other run writes this image meanwhile.
    OutputLock lock;
    if (!lock.acquire(params.outputFile, params.continueFlag == 0)) {
        console.note(
            format("\nCannot write '%s': another run is writing it", params.outputFile.c_str()));
        console.print("\nError: resource allocation failed");
        console.print("\n");
        return 1;
    }
    RenderContext context;
    if (!setupScene(params, context, platform)) {
        console.print("\nError: resource allocation failed");
        console.print("\n");
        return 1;
    }
    TgaWriter& output = *context.output;
    // Part of setting up: a resume picks up the sweep state it was stopped in.
    CheckpointKeeper checkpoints(params, context, console);
    if (!checkpoints.begin()) {
        console.print("\nError: resource allocation failed");
        console.print("\n");
        return 1;
    }

    long long start = platform.clock.seconds();
    console.print("\n");
    console.print(format("\nGenerating %dx%d image", output.width, output.height));
    console.print("\n");

    RenderOptions options;
    options.clock = &platform.clock;
    options.linesDone = [&checkpoints](int nextLine) { checkpoints.linesDone(nextLine); };
    options.wantsLinesDone = [&checkpoints](int nextLine) {
        return checkpoints.wantsLines(nextLine);
    };
    options.beforeLines = [&checkpoints] { checkpoints.waitForOpening(); };
    if (platform.farm != nullptr) {
        platform.farm->begin(params, context);
        options.farm = platform.farm;
    }
    const RenderEnd ended = renderImage(context, console, options);
    long long end = platform.clock.seconds();
    if (output.failed()) return 1;
    if (output.interrupted()) {
        // Lines given up inside the tracer left their carves in the band: the checkpoint
        // already on disk, from an earlier line, is the one to continue from.
        if (ended != RenderEnd::InsideLines) checkpoints.stopped(options.stop);
        output.close();
        console.note(
            format("\nStopped: %d of %d lines are in '%s'; run again with -continue to "
                   "finish it.\n",
                   output.cursorY, output.height, output.fileName().c_str()));
        return 1;
    }
    // Everything is on the disk before the run calls itself done.
    checkpoints.waitForWrite();
    if (!output.close()) return 1;
    checkpoints.finished();
    if (!params.pngFile.empty()) {
        const std::string deepFile =
            params.pngBits == 16 ? DeepLines::pathFor(params.outputFile) : std::string();
        if (!writePngFromTga(params.outputFile, params.pngFile, console, deepFile)) return 1;
    }

    double elapsed = static_cast<double>(end - start);
    int hours = static_cast<int>(std::floor(elapsed / 3600));
    elapsed = elapsed - hours * 3600.0;
    int minutes = static_cast<int>(std::floor(elapsed / 60));
    elapsed = elapsed - minutes * 60.0;
    int seconds = static_cast<int>(std::floor(elapsed));

    console.print("\n");
    console.print(format("\nDone, image saved as '%s'", params.outputFile.c_str()));
    console.print(format("\nCalculation time: %02d:%02d:%02d", hours, minutes, seconds));
    console.print("\n");
    if (toneWanted()) fallingTone(platform.tone);
    return 0;
}

}  // namespace zantir
