#pragma once

#include <optional>
#include <string>

#include "animate/animate_options.h"
#include "animate/keyframe_path.h"
#include "platform/platform.h"

namespace zantir {

// "zantir animate KEY1.par KEY2.par ... --frames N [options]", given the arguments after
// "animate": checks every key, then prints one frame's parameter file or renders the frames.
// Returns the exit code (0 every frame finished, 1 any error or a stop).
int runAnimate(int argc, const char* const* argv, Platform& platform);

// The pieces of runAnimate.

// A checked sequence, ready to render.
struct AnimateSequence {
    AnimateOptions options;
    KeyframePath path;
    int toRender;             // frames this run renders (complete ones skipped are not counted)
    std::string firstOutput;  // the first key's output name, with its frame field
    std::string manifest;     // what each finished frame was made from (SequenceManifest)
};

// Follows the lines of the frame being rendered.
class FrameProgress {
  public:
    virtual ~FrameProgress() = default;
    virtual void beginFrame(int frame, int height, int firstLine) = 0;
    virtual void linesDone(int nextLine) = 0;
    virtual void frameDone(const std::string& fileName) = 0;
};

// Checks the command line, the keys and every frame, printing what runAnimate prints up to the
// first frame. Null when nothing is to be rendered, with the exit code in `code`.
std::optional<AnimateSequence> prepareAnimate(int argc, const char* const* argv, Platform& platform,
                                              int& code);

enum class FrameEnd {
    Finished,
    Skipped,        // complete before this run (-continue)
    SkippedFailed,  // complete before, but its missing PNG or EXR could not be written
    Stopped,
    Refused,  // its outputs are an input's, or its lines cannot be resumed from; nothing written
    Failed,
};

// Renders frame `frame`, resuming it or skipping it under -continue.
FrameEnd animateFrame(const AnimateSequence& sequence, int frame, Platform& platform,
                      FrameProgress& progress);
// The image file of frame `frame`.
std::string frameOutput(const AnimateSequence& sequence, int frame);
// The message of a sequence stopped in `frame`.
void reportStopped(Console& console, int frame, const std::string& outputFile);
// The closing message of a sequence rendered in `seconds`.
void reportDone(Console& console, const AnimateSequence& sequence, long long seconds);

}  // namespace zantir
