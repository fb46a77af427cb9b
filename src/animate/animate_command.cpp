/*
 * Turns a list of key parameter files into a sequence of images, one image job per frame, and can
 * take up a sequence that was cut short. prepareAnimate loads the keys, builds the path through
 * them and checks each requested frame before rendering starts; animateFrame then renders, resumes
 * or skips a single frame, and runAnimate drives both before it hands over to the media step.
 * Frame parameters are rebuilt from the path whenever they are needed. On a resume, the size of
 * the image on disk decides what a frame still needs, and fingerprints in a manifest file tell
 * whether its keys have changed.
 */
#include "animate/animate_command.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "animate/animate_options.h"
#include "animate/frame_name.h"
#include "animate/keyframe_path.h"
#include "animate/sequence_manifest.h"
#include "animate/sequence_media_step.h"
#include "animate/sequence_progress.h"
#include "image/deep_lines.h"
#include "image/png_writer.h"
#include "image/spherical_map.h"
#include "job/image_job.h"
#include "job/scene_loader.h"
#include "platform/banner.h"
#include "platform/text_console.h"
#include "resume/image_fingerprint.h"
#include "scene/parameter_check.h"
#include "scene/parameter_writer.h"

namespace zantir {

namespace {

// Passes a frame's messages on and keeps its own progress line off the screen: the sequence
// shows one of its own.
class FrameConsole : public Console {
  public:
    explicit FrameConsole(Console& console) : console(console) {}
    // Dropped, so that a frame's job cannot wipe the messages and the progress the sequence has
    // put on the screen.
    void clear() override {}
    void print(std::string_view text) override { console.print(text); }
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view text) override { console.note(text); }

  private:
    Console& console;
};

// Gives -1 when the file cannot be examined, which callers can tell from an empty file's 0.
long long fileSize(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The problems of one key, each on a line of its own; empty when it can be animated.
std::string keyProblems(const SceneParams& key, const SceneParams* first) {
    // The checks go in stages and return at the first stage that fails: a key shows all its
    // parameter problems together, or else a single later complaint.
    const std::vector<SceneProblem> problems = parameterProblems(key);
    if (!problems.empty()) {
        std::string lines;
        for (const SceneProblem& problem : problems) lines += "\n" + problem.text;
        return lines;
    }
    // Giving the window in exactly one of the two ways leaves 1 or 2 here; any other value means
    // both or neither.
    if (key.viewFlags != 1 && key.viewFlags != 2) {
        return "\nthe view window must be given by TOPRIGHT_CORNER and BOTTOMLEFT_CORNER or by "
               "CENTER_POSITION, XWIDTH_REAL and YWIDTH_REAL, not by both or neither";
    }
    if (key.backgroundFlags != 2) return "\nBACKGROUND_TOP or BACKGROUND_BOTTOM must be given";
    // Later keys are only compared with the first and return here, so the trials of the output
    // names and the texture below run for the first key alone.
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
    // An empty name means that no PNG is wanted. Frame 0 at width 1 is a mere trial: only whether
    // the pattern is accepted counts, not the name it gives.
    if (!key.pngFile.empty() && !frameName(key.pngFile, 0, 1)) {
        return "\nOUTPUT_PNGFILE may hold one %d or %0Nd field for the frame number, and no "
               "other %";
    }
    if (!key.exrFile.empty() && !frameName(key.exrFile, 0, 1)) {
        return "\nOUTPUT_EXRFILE may hold one %d or %0Nd field for the frame number, and no "
               "other %";
    }
    if (key.textureFlag != 0) {
        // The texture reports its own failure; kept here, to be shown under the key's name.
        TextConsole texts;
        // Loaded just to learn whether it can be; the map is dropped at the end of this block.
        SphericalMap texture(key.textureFile, texts);
        if (!texture.isOk()) return texts.printed;
    }
    return {};
}

// Reads and checks every key; reports each bad one with its file name.
bool readKeys(const std::vector<std::string>& names, Console& console,
              std::vector<SceneParams>& keys) {
    // A bad key clears ok but the loop goes on, so one run reports all the bad keys. Only a
    // stopped load ends it at once, without a message from here.
    bool ok = true;
    for (const std::string& name : names) {
        SceneParams key;
        const LoadError error = loadScene(name, key);
        if (error.kind == LoadError::Kind::stopped) return false;
        if (error.kind == LoadError::Kind::cannotOpen) {
            console.print(format("\nCannot open parameter file '%s'", name.c_str()));
            ok = false;
            continue;
        }
        if (error) {
            console.print(
                format("\nError in parameter file '%s' at line %d", name.c_str(), error.entry));
            console.note("\n" + error.text);
            ok = false;
            continue;
        }
        // The list is empty until a file has loaded, so the null pointer marks the key that gets
        // the full checks. If the first file cannot be opened, the next one that loads takes that
        // part.
        std::string problems = keyProblems(key, keys.empty() ? nullptr : &keys.front());
        if (!problems.empty()) {
            console.print(format("\nKeyframe '%s' is refused:%s", name.c_str(), problems.c_str()));
            ok = false;
        }
        // A refused key is kept as well, so that later keys still have a first one to be compared
        // with. The caller must not use the list when the result is false.
        keys.push_back(key);
    }
    return ok;
}

// Frame `frame` with its own output names.
SceneParams frameParams(const KeyframePath& path, const AnimateOptions& options, int frame) {
    SceneParams params = path.frame(frame, options.frames);
    // The width comes from the length of the whole animation, not from the range being rendered,
    // so a run over part of the frames names its files just as a full run does.
    int width = frameNumberWidth(options.frames);
    params.outputFile = frameName(params.outputFile, frame, width).value_or(params.outputFile);
    if (!params.pngFile.empty()) {
        params.pngFile = frameName(params.pngFile, frame, width).value_or(params.pngFile);
    }
    if (!params.exrFile.empty()) {
        params.exrFile = frameName(params.exrFile, frame, width).value_or(params.exrFile);
    }
    return params;
}

// "frame 3" or "frames 3, 5-9".
std::string frameList(const std::vector<int>& frames) {
    std::string text = frames.size() == 1 ? "frame " : "frames ";
    for (std::size_t i = 0; i < frames.size();) {
        // Stretches i..j over a run of consecutive numbers, so the list must be in ascending
        // order. For 3, 5, 6, 7, 8, 9 the first pass writes "3"; the second starts at 5, moves j
        // on to 9 and writes ", 5-9".
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        text += format(i > 0 ? ", %d" : "%d", frames[i]);
        if (j > i) text += format("-%d", frames[j]);
        i = j + 1;
    }
    // The verb is part of the result so that it agrees with the count: "frame 3 was", but "frames
    // 3, 5-9 were".
    return text + (frames.size() == 1 ? " was" : " were");
}

// Judged by the size of the image file alone, not by its contents.
enum class FrameState { Missing, Partial, Complete };

FrameState stateOf(const SceneParams& params) {
    long long size = fileSize(params.outputFile);
    // An 18-byte header and three bytes a pixel: 1920 x 1080 needs 18 + 6220800 = 6220818 bytes.
    // The 3LL makes the whole product long long, so a large image does not overflow int.
    long long complete = 18 + 3LL * params.width * params.height;
    if (size >= complete) return FrameState::Complete;
    // Without even a header there is nothing to resume from.
    return size >= 18 ? FrameState::Partial : FrameState::Missing;
}

// The frame's job: its parameters, with every key as an input its files must leave alone.
ImageJob frameJob(const AnimateSequence& sequence, int frame) {
    ImageJob job;
    job.params = frameParams(sequence.path, sequence.options, frame);
    job.inputs = sequence.options.keys;
    return job;
}

// Hands a frame's lines on to the sequence's progress.
class FrameObserver : public JobObserver {
  public:
    // The job's callbacks carry no frame number, so the observer holds the one it was made for.
    FrameObserver(FrameProgress& progress, int frame) : progress(progress), frame(frame) {}
    void rendering(int, int height, int firstLine) override {
        progress.beginFrame(frame, height, firstLine);
    }
    void linesDone(int nextLine) override { progress.linesDone(nextLine); }

  private:
    FrameProgress& progress;
    int frame;
};

// A job that is not one of the sequence's renders: its progress is not the sequence's.
class SilentObserver : public JobObserver {
  public:
    void rendering(int, int, int) override {}
    void linesDone(int) override {}
};

// Why the job of frame `frame` (writing `name`) did not finish, where the job itself did not
// print it.
void reportUnfinished(const JobResult& result, Console& console, int frame,
                      const std::string& name) {
    for (const SceneProblem& problem : result.problems) console.note("\n" + problem.text + "\n");
    if (result.writtenByAnother) {
        console.note(format("\nCannot write '%s': another run is writing it", name.c_str()));
    } else if (!result.rendered && result.problems.empty()) {
        // Printed only when the job never began to render and listed no problems; otherwise the
        // user would not learn which frame failed.
        console.print(format("\nError: frame %d could not be set up ('%s')", frame, name.c_str()));
    }
}

// Renders one frame as a single image renders, resuming it when asked.
FrameEnd renderFrame(const ImageJob& job, Platform& platform, FrameProgress& progress, int frame) {
    FrameConsole console(platform.console);
    // Messages pass through; the frame's own progress line stays off the screen.
    Platform quiet{console, platform.clock, platform.tone, platform.memory, platform.farm};
    FrameObserver observer(progress, frame);
    const JobResult result = runImageJob(job, quiet, observer);
    const std::string& name = job.params.outputFile;
    switch (result.end) {
        case JobEnd::finished:
            progress.frameDone(name);
            return FrameEnd::Finished;
        case JobEnd::stopped:
            // Nothing is said about a stop here: runAnimate reports it after closing the progress.
            return FrameEnd::Stopped;
        case JobEnd::refused:
        case JobEnd::failed:
            break;
    }
    reportUnfinished(result, platform.console, frame, name);
    return result.end == JobEnd::refused ? FrameEnd::Refused : FrameEnd::Failed;
}

}  // namespace

// An empty result means either a failure or that a single frame was printed as asked; code tells
// them apart. It is 1 from the start and becomes 0 only after the printing, so it means nothing to
// the caller when a sequence is returned.
std::optional<AnimateSequence> prepareAnimate(int argc, const char* const* argv, Platform& platform,
                                              int& code) {
    Console& console = platform.console;
    code = 1;
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    std::optional<AnimateOptions> parsed = parseAnimateOptions(args, error);
    // When a frame is printed, the output is the parameter text itself, so the banner and the
    // clearing of the screen are left out. Options that do not parse still get both.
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
    // Copied before the next statement moves the keys away. This is the name as the key gives it,
    // with any number field still in it.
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
    const std::string manifest = SequenceManifest::pathFor(firstOutput);
    // Maps a frame to the fingerprint recorded when it was finished. Without a resume it stays
    // empty, as old images are then rendered anew and need no comparison.
    const std::map<int, std::uint64_t> made =
        options.resume ? SequenceManifest(manifest).read() : std::map<int, std::uint64_t>();
    std::vector<int> changed;  // complete frames made from other keys
    int toRender = 0;
    for (int frame = options.firstFrame; frame < options.endFrame; ++frame) {
        // Filled in here rather than by frameJob, which needs the AnimateSequence that is only
        // built at the end of this function.
        ImageJob job;
        job.params = frameParams(path, options, frame);
        job.inputs = options.keys;
        const SceneParams& params = job.params;
        const std::vector<SceneProblem> problems = imageJobProblems(job);
        if (!problems.empty()) {
            // Both indices can be used on options.keys because readKeys succeeded, which means
            // that each name gave exactly one key, in the same order.
            const auto [before, after] = path.keysAround(frame, options.frames);
            const std::string& a = options.keys[static_cast<std::size_t>(before)];
            const std::string& b = options.keys[static_cast<std::size_t>(after)];
            const std::string where =
                before == after ? format("key '%s'", a.c_str())
                                : format("between keys '%s' and '%s'", a.c_str(), b.c_str());
            console.print(format("\nFrame %d (%s) is refused:", frame, where.c_str()));
            for (const SceneProblem& problem : problems) console.print("\n" + problem.text);
            console.print("\n");
            return std::nullopt;
        }
        // A partial image counts as work to do, and without a resume each frame does, whatever is
        // on disk.
        if (!options.resume || stateOf(params) != FrameState::Complete) {
            ++toRender;
        } else if (const auto recorded = made.find(frame); recorded != made.end()) {
            const std::optional<std::uint64_t> print = imageFingerprint(params);
            // Only two fingerprints that differ mark a frame as changed; a complete image without
            // a record, or whose parameters give no fingerprint, is accepted as it stands.
            if (print && *print != recorded->second) changed.push_back(frame);
        }
    }
    if (!changed.empty()) {
        console.note(
            format("\nCannot continue: %s made from keys that have changed since "
                   "(%s); the sequence would mix two animations. Run it again without "
                   "-continue, or remove those frames.\n",
                   frameList(changed).c_str(), manifest.c_str()));
        console.print("\n");
        return std::nullopt;
    }

    // endFrame is one past the last frame: a firstFrame of 0 and an endFrame of 10 print "frames 0
    // to 9".
    console.print(format("\nAnimating frames %d to %d of %d through %d keys", options.firstFrame,
                         options.endFrame - 1, options.frames,
                         static_cast<int>(options.keys.size())));
    console.print("\n");
    return AnimateSequence{options, std::move(path), toRender, firstOutput, manifest};
}

FrameEnd animateFrame(const AnimateSequence& sequence, int frame, Platform& platform,
                      FrameProgress& progress) {
    ImageJob job = frameJob(sequence, frame);
    SceneParams& params = job.params;
    // The disk is looked at again when the frame's turn comes. Without a resume the frame counts
    // as missing even if its image is there, so it is rendered from the start.
    FrameState state = sequence.options.resume ? stateOf(params) : FrameState::Missing;
    if (state == FrameState::Complete) {
        // A frame killed between its image and its EXR gets the EXR (and the PNG) now: its job
        // finds the image complete, renders nothing, and writes them as a finished image does.
        if (!params.exrFile.empty() && fileSize(params.exrFile) < 0) {
            params.continueFlag = true;
            FrameConsole console(platform.console);
            Platform quiet{console, platform.clock, platform.tone, platform.memory, platform.farm};
            // The progress was set up with toRender, which leaves out complete frames, so this job
            // must not report to it.
            SilentObserver observer;
            const JobResult result = runImageJob(job, quiet, observer);
            if (result.end == JobEnd::finished) return FrameEnd::Skipped;
            reportUnfinished(result, platform.console, frame, params.outputFile);
            return FrameEnd::SkippedFailed;
        }
        // A frame killed between its image and its PNG gets the PNG now.
        if (!params.pngFile.empty() && fileSize(params.pngFile) < 0 &&
            !writePngFromTga(
                params.outputFile, params.pngFile, platform.console,
                params.pngBits == 16 ? DeepLines::pathFor(params.outputFile) : std::string())) {
            // The conversion is tried only if a PNG is wanted and its file is absent, since &&
            // stops at the first false part; otherwise the frame counts as skipped.
            return FrameEnd::SkippedFailed;
        }
        return FrameEnd::Skipped;
    }
    // Set both ways, so whatever value came with the keys is overwritten: only an image that holds
    // at least its header is continued.
    params.continueFlag = state == FrameState::Partial;
    const FrameEnd end = renderFrame(job, platform, progress, frame);
    if (end == FrameEnd::Finished) {
        // Recorded only for a finished frame; a later resume compares it in prepareAnimate to
        // notice keys that have changed.
        const std::optional<std::uint64_t> print = imageFingerprint(params);
        if (print) SequenceManifest(sequence.manifest).record(frame, *print);
    }
    return end;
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
    const int frames = options.endFrame - options.firstFrame;
    const std::string first = frameOutput(sequence, options.firstFrame);
    if (frames == 1) {
        console.print(format("\nDone, 1 frame saved as '%s'", first.c_str()));
    } else {
        const std::string last = frameOutput(sequence, options.endFrame - 1);
        console.print(format("\nDone, %d frames saved as '%s' \u2026 '%s'", frames, first.c_str(),
                             last.c_str()));
    }
    // The frames prepareAnimate found complete. With 10 frames and 4 to render, 6 are reported as
    // already complete; with 0 to render, the message says that nothing was left.
    const int complete = frames - sequence.toRender;
    if (options.resume && complete == frames) {
        console.print(frames == 1 ? " (already complete: nothing was left to render)"
                                  : " (all already complete: nothing was left to render)");
    } else if (options.resume && complete > 0) {
        console.print(format(" (%d of them already complete)", complete));
    }
    // 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, printed as 01:02:05. The
    // hours do not wrap at 24.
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
    // Taken after prepareAnimate, so the time reported leaves out the reading and checking of the
    // keys, and the media step as well.
    long long start = platform.clock.seconds();
    SequenceProgress progress(console, platform.clock, options.frames, sequence->toRender);
    for (int frame = options.firstFrame; frame < options.endFrame; ++frame) {
        FrameEnd end = animateFrame(*sequence, frame, platform, progress);
        // Frames go in order and the first one that is neither finished nor skipped ends the run,
        // so a later -continue finds the earlier ones complete and passes over them.
        if (end == FrameEnd::Finished || end == FrameEnd::Skipped) continue;
        if (end == FrameEnd::SkippedFailed) return 1;
        progress.finish();
        if (end == FrameEnd::Stopped) reportStopped(console, frame, frameOutput(*sequence, frame));
        console.print("\n");
        return 1;
    }
    progress.finish();
    reportDone(console, *sequence, platform.clock.seconds() - start);
    // Reached only when each frame of the range has been finished or skipped; the media step's
    // result becomes the exit code.
    return makeSequenceMedia(*sequence, platform);
}

}  // namespace zantir
