#include "animate/animate_command.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "animate/animate_options.h"
#include "animate/frame_name.h"
#include "animate/keyframe_path.h"
#include "animate/sequence_media_step.h"
#include "animate/sequence_progress.h"
#include "image/png_writer.h"
#include "image/spherical_map.h"
#include "platform/banner.h"
#include "platform/output_lock.h"
#include "render/render_context.h"
#include "render/render_image.h"
#include "resume/checkpoint_keeper.h"
#include "scene/parameter_check.h"
#include "scene/parameter_reader.h"
#include "scene/parameter_source.h"
#include "scene/parameter_writer.h"
#include "setup/scene_setup.h"

namespace zantir {

namespace {

// Collects the messages of a check, so that they can be shown under the name of the key.
class CapturingConsole : public Console {
  public:
    void clear() override {}
    void print(std::string_view text) override { out += text; }
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view text) override { out += text; }
    std::string out;
};

// Passes a frame's messages on and keeps its own progress line off the screen: the sequence
// shows one of its own.
class FrameConsole : public Console {
  public:
    explicit FrameConsole(Console& console) : console(console) {}
    void clear() override {}
    void print(std::string_view text) override { console.print(text); }
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view text) override { console.note(text); }

  private:
    Console& console;
};

long long fileSize(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The problems of one key, each on a line of its own; empty when it can be animated.
std::string keyProblems(const SceneParams& key, const SceneParams* first) {
    CapturingConsole capture;
    if (!checkParameters(key, capture)) return capture.out;
    if (key.viewFlags != 1 && key.viewFlags != 2) {
        return "\nthe view window must be given by TOPRIGHT_CORNER and BOTTOMLEFT_CORNER or by "
               "CENTER_POSITION, XWIDTH_REAL and YWIDTH_REAL, not by both or neither";
    }
    if (key.backgroundFlags != 2) return "\nBACKGROUND_TOP or BACKGROUND_BOTTOM must be given";
    if (first != nullptr) {
        std::string mismatch = mismatchOf(key, *first);
        if (!mismatch.empty()) return "\n" + mismatch;
        return {};
    }
    // The first key's names serve every frame.
    if (!frameName(key.outputFile, 0, 1)) {
        return "\nOUTPUT_TGAFILE may hold one %d or %0Nd field for the frame number, and no "
               "other %";
    }
    if (!key.pngFile.empty() && !frameName(key.pngFile, 0, 1)) {
        return "\nOUTPUT_PNGFILE may hold one %d or %0Nd field for the frame number, and no "
               "other %";
    }
    if (key.textureFlag != 0) {
        SphericalMap texture(key.textureFile, capture);
        if (!texture.isOk()) return capture.out;
    }
    return {};
}

// Reads and checks every key; reports each bad one with its file name.
bool readKeys(const std::vector<std::string>& names, Console& console,
              std::vector<SceneParams>& keys) {
    bool ok = true;
    for (const std::string& name : names) {
        SceneParams key;
        ParameterSource source(name, StopRequest());
        if (source.stream() == nullptr) {
            console.print(format("\nCannot open parameter file '%s'", name.c_str()));
            ok = false;
            continue;
        }
        applyDefaults(key);
        ReadFailure failure;
        int entry = readParameterFile(source.stream(), key, &failure);
        if (entry != 0) {
            if (source.stopped()) return false;
            console.print(format("\nError in parameter file '%s' at line %d", name.c_str(), entry));
            const std::string why = source.problem();
            console.note(
                format("\n%s", why.empty() ? describeFailure(failure).c_str() : why.c_str()));
            ok = false;
            continue;
        }
        std::string problems = keyProblems(key, keys.empty() ? nullptr : &keys.front());
        if (!problems.empty()) {
            console.print(format("\nKeyframe '%s' is refused:%s", name.c_str(), problems.c_str()));
            ok = false;
        }
        keys.push_back(key);
    }
    return ok;
}

// Frame `frame` with its own output names.
SceneParams frameParams(const KeyframePath& path, const AnimateOptions& options, int frame) {
    SceneParams params = path.frame(frame, options.frames);
    int width = frameNumberWidth(options.frames);
    params.outputFile = frameName(params.outputFile, frame, width).value_or(params.outputFile);
    if (!params.pngFile.empty()) {
        params.pngFile = frameName(params.pngFile, frame, width).value_or(params.pngFile);
    }
    return params;
}

enum class FrameState { Missing, Partial, Complete };

FrameState stateOf(const SceneParams& params) {
    long long size = fileSize(params.outputFile);
    long long complete = 18 + 3LL * params.width * params.height;
    if (size >= complete) return FrameState::Complete;
    // Without even a header there is nothing to resume from.
    return size >= 18 ? FrameState::Partial : FrameState::Missing;
}

// Renders one frame as a single image renders, resuming it when asked.
FrameEnd renderFrame(SceneParams& params, Platform& platform, FrameProgress& progress, int frame) {
    FrameConsole console(platform.console);
    // Held while the frame renders, so that no other run writes it meanwhile.
    OutputLock lock;
    if (!lock.acquire(params.outputFile, params.continueFlag == 0)) {
        platform.console.note(
            format("\nCannot write '%s': another run is writing it", params.outputFile.c_str()));
        return FrameEnd::Failed;
    }
    RenderContext context;
    if (!setupScene(params, context, platform)) {
        platform.console.print(format("\nError: frame %d could not be set up ('%s')", frame,
                                      params.outputFile.c_str()));
        return FrameEnd::Failed;
    }
    TgaWriter& output = *context.output;
    CheckpointKeeper checkpoints(params, context, console);
    checkpoints.begin();
    progress.beginFrame(frame, output.height, output.cursorY);

    RenderOptions options;
    options.clock = &platform.clock;
    options.linesDone = [&](int nextLine) {
        checkpoints.linesDone(nextLine);
        progress.linesDone(nextLine);
    };
    options.wantsLinesDone = [&checkpoints](int nextLine) {
        return checkpoints.wantsLines(nextLine);
    };
    options.beforeLines = [&checkpoints] { checkpoints.waitForOpening(); };
    const RenderEnd ended = renderImage(context, console, options);
    if (output.failed()) return FrameEnd::Failed;
    if (output.interrupted()) {
        // Lines given up inside the tracer left their carves in the band: the checkpoint
        // already on disk, from an earlier line, is the one to continue from.
        if (ended != RenderEnd::InsideLines) checkpoints.stopped(options.stop);
        output.close();
        return FrameEnd::Stopped;
    }
    // Everything is on the disk before the frame counts as done.
    checkpoints.waitForWrite();
    if (!output.close()) return FrameEnd::Failed;
    checkpoints.finished();
    if (!params.pngFile.empty() &&
        !writePngFromTga(params.outputFile, params.pngFile, platform.console)) {
        return FrameEnd::Failed;
    }
    progress.frameDone(params.outputFile);
    return FrameEnd::Finished;
}

}  // namespace

std::optional<AnimateSequence> prepareAnimate(int argc, const char* const* argv, Platform& platform,
                                              int& code) {
    Console& console = platform.console;
    code = 1;
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    std::optional<AnimateOptions> parsed = parseAnimateOptions(args, error);
    const bool printing = parsed && parsed->printFrame;
    if (!printing) {
        console.clear();
        printBanner(console);
    }
    if (!parsed) {
        console.print(format("\n%s\n%s", error.c_str(), animateUsage()));
        console.print("\n");
        return std::nullopt;
    }
    const AnimateOptions& options = *parsed;

    std::vector<SceneParams> keys;
    if (!readKeys(options.keys, console, keys)) {
        console.print("\n");
        return std::nullopt;
    }
    const std::string firstOutput = keys.front().outputFile;
    KeyframePath path(std::move(keys), KeyframePath::Options{options.loop, options.linear},
                      options.timing);

    if (printing) {
        std::optional<std::string> text =
            parameterText(frameParams(path, options, *options.printFrame));
        if (!text) {
            console.print(
                format("\nFrame %d cannot be written as a parameter file\n", *options.printFrame));
            return std::nullopt;
        }
        console.print(*text);
        code = 0;
        return std::nullopt;
    }

    // Every frame is checked before the first is rendered (and made again when its turn
    // comes: a long sequence is not held in memory).
    int toRender = 0;
    for (int frame = options.firstFrame; frame < options.endFrame; ++frame) {
        SceneParams params = frameParams(path, options, frame);
        CapturingConsole capture;
        if (!checkParameters(params, capture)) {
            console.print(format("\nFrame %d is refused:%s\n", frame, capture.out.c_str()));
            return std::nullopt;
        }
        if (!options.resume || stateOf(params) != FrameState::Complete) ++toRender;
    }

    console.print(format("\nAnimating frames %d to %d of %d through %d keys", options.firstFrame,
                         options.endFrame - 1, options.frames,
                         static_cast<int>(options.keys.size())));
    console.print("\n");
    return AnimateSequence{options, std::move(path), toRender, firstOutput};
}

FrameEnd animateFrame(const AnimateSequence& sequence, int frame, Platform& platform,
                      FrameProgress& progress) {
    SceneParams params = frameParams(sequence.path, sequence.options, frame);
    FrameState state = sequence.options.resume ? stateOf(params) : FrameState::Missing;
    if (state == FrameState::Complete) {
        // A frame killed between its image and its PNG gets the PNG now.
        if (!params.pngFile.empty() && fileSize(params.pngFile) < 0 &&
            !writePngFromTga(params.outputFile, params.pngFile, platform.console)) {
            return FrameEnd::SkippedFailed;
        }
        return FrameEnd::Skipped;
    }
    params.continueFlag = state == FrameState::Partial ? 1 : 0;
    return renderFrame(params, platform, progress, frame);
}

std::string frameOutput(const AnimateSequence& sequence, int frame) {
    return frameParams(sequence.path, sequence.options, frame).outputFile;
}

void reportStopped(Console& console, int frame, const std::string& outputFile) {
    console.note(
        format("\nStopped in frame %d ('%s'); run again with -continue to "
               "finish the sequence.\n",
               frame, outputFile.c_str()));
}

void reportDone(Console& console, const AnimateSequence& sequence, long long seconds) {
    const AnimateOptions& options = sequence.options;
    console.print(format("\nDone, %d frames saved as '%s'", options.endFrame - options.firstFrame,
                         sequence.firstOutput.c_str()));
    console.print(format("\nCalculation time: %02lld:%02lld:%02lld", seconds / 3600,
                         seconds / 60 % 60, seconds % 60));
    console.print("\n");
}

int runAnimate(int argc, const char* const* argv, Platform& platform) {
    int code = 1;
    std::optional<AnimateSequence> sequence = prepareAnimate(argc, argv, platform, code);
    if (!sequence) return code;
    const AnimateOptions& options = sequence->options;
    Console& console = platform.console;
    long long start = platform.clock.seconds();
    SequenceProgress progress(console, platform.clock, options.frames, sequence->toRender);
    for (int frame = options.firstFrame; frame < options.endFrame; ++frame) {
        FrameEnd end = animateFrame(*sequence, frame, platform, progress);
        if (end == FrameEnd::Finished || end == FrameEnd::Skipped) continue;
        if (end == FrameEnd::SkippedFailed) return 1;
        progress.finish();
        if (end == FrameEnd::Stopped) reportStopped(console, frame, frameOutput(*sequence, frame));
        console.print("\n");
        return 1;
    }
    progress.finish();
    reportDone(console, *sequence, platform.clock.seconds() - start);
    return makeSequenceMedia(*sequence, platform);
}

}  // namespace zantir
