#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "animate/key_timing.h"
#include "scene/scene_params.h"

namespace zantir {

// The frames of an animation through keyframes. Every real value of the parameter file moves
// along a curve through its values in the keys (one curve per keyword, in the space of its
// values): a centripetal Catmull-Rom spline, or straight segments. Integers and names come
// from the first key, except MAX_ITERATIONS, rounded from its own curve. The reals that count
// (the SPECULAR exponent, the AMBIENT_OCCLUSION samples) follow their curves rounded too, and
// SHADOWS, off at 0 and at least 1 when on, steps between the two at the middle of that gap.
class KeyframePath {
  public:
    struct Options {
        bool loop = false;    // the path closes back to the first key
        bool linear = false;  // straight segments instead of the spline
    };

    // Expects at least one key; the keys are checked by mismatchOf. With `timing` the frames
    // lie where it places them (and `frames` of frame() is not used).
    KeyframePath(std::vector<SceneParams> keys, Options options,
                 std::optional<KeyTiming> timing = std::nullopt);

    // Frame `frame` of `frames`, spaced evenly over the segments: without loop the first frame
    // is the first key and the last the last key; with loop the last frame is the one before
    // the first key. A frame that falls on a key is that key exactly. The slice normal between
    // keys is normalised. A frame between keys names no entry of a file (its values are none
    // of the keys').
    SceneParams frame(int frame, int frames) const;
    // The point `s` of the way (0 to 1, 0 the key itself) along the segment from key `segment`.
    SceneParams at(int segment, double s) const;

    // The keys frame `frame` of `frames` lies between, by their place in the list; the same
    // key twice for a frame that is a key.
    std::pair<int, int> keysAround(int frame, int frames) const;

    int segments() const;

  private:
    std::vector<SceneParams> keys;
    Options options;
    std::optional<KeyTiming> timing;
};

// Why `key` cannot be animated together with `first`: a size or another integer that differs,
// a texture or a form of view window that is not the same. Empty when it can.
std::string mismatchOf(const SceneParams& key, const SceneParams& first);

}  // namespace zantir
