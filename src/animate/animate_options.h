#pragma once

#include <optional>
#include <string>
#include <vector>

#include "animate/key_timing.h"
#include "video/sequence_media.h"

namespace zantir {

// The command line of "zantir animate".
struct AnimateOptions {
    std::vector<std::string> keys;  // the keyframe parameter files, in order
    int frames = 0;                 // --frames N, or the sum of the keys' frame counts
    // Where the frames lie when a key gives a frame count or an easing; none: evenly spaced.
    std::optional<KeyTiming> timing;
    bool loop = false;    // --loop
    bool linear = false;  // --linear
    int firstFrame = 0;   // --frames-range A:B renders frames A to B - 1
    int endFrame = 0;
    std::optional<int> printFrame;  // --print-frame K
    bool resume = false;            // -continue
    SequenceMedia media;            // --video, --contact-sheet and their options
};

inline constexpr int kMaxFrames = 1000000;

// The options of the arguments after "animate", or the reason they are refused in `error`.
// The keys are "KEY.par[:FRAMES][:EASING]", or a single sequence file that lists them.
std::optional<AnimateOptions> parseAnimateOptions(const std::vector<std::string>& args,
                                                  std::string& error);

// The usage line of "zantir animate".
const char* animateUsage();

}  // namespace zantir
