/*
 * Works out the scene parameters of any frame from the keyframes. frame() finds the segment and
 * the position on it, through KeyTiming if there is one and by even spacing otherwise; at() then
 * runs each moving keyword along its own curve and repairs values that may not take every number.
 * What does not move is copied from the first key, while a frame exactly on a key returns that
 * key's own values. mismatchOf therefore compares such values with the first key, as a difference
 * would flicker between key frames and the rest.
 */
#include "animate/keyframe_path.h"

#include <array>
#include <cmath>
#include <utility>
#include <variant>

#include "geometry/slice_frame.h"
#include "platform/console.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

// The values of one keyword, as a point of the space its curve runs in.
struct Point {
    int size = 0;
    KeywordNumbers v{};
};

// The limit is an integer field like the ones mismatchOf holds constant, so it is recognised by
// its member pointer and allowed to vary.
bool isIterationLimit(const Keyword& keyword) {
    const auto* field = std::get_if<std::int16_t SceneParams::*>(&keyword.field);
    return field != nullptr && *field == &SceneParams::maxIterations;
}

// Whether the keyword's values move along a curve: every real, and the iteration limit.
bool moves(const Keyword& keyword) {
    if (endsFile(keyword) || takesName(keyword)) return false;
    return !takesInteger(keyword) || isIterationLimit(keyword);
}

Point valuesOf(const Keyword& keyword, const SceneParams& p) {
    FieldNumbers n = fieldNumbers(keyword, p);
    return Point{n.count, n.value};
}

void store(const Keyword& keyword, SceneParams& p, Point a) {
    if (takesInteger(keyword)) {
        double rounded = std::round(a.v[0]);
        // The spline can overshoot its keys, so the value is clamped before it goes into a 16-bit
        // field: 40000 becomes 32767.
        a.v[0] = rounded < -32768 ? -32768 : rounded > 32767 ? 32767 : rounded;
    }
    setFieldNumbers(keyword, p, a.v);
}

// wa·a + wb·b, component by component.
Point mix(double wa, const Point& a, double wb, const Point& b) {
    Point r{a.size, {}};
    for (int k = 0; k < a.size; ++k) r.v[k] = wa * a.v[k] + wb * b.v[k];
    return r;
}

// The square root of the distance: the knot spacing of the centripetal spline.
double knotSpacing(const Point& a, const Point& b) {
    double sum = 0.0;
    for (int k = 0; k < a.size; ++k) {
        double d = b.v[k] - a.v[k];
        sum = sum + d * d;
    }
    // `sum` is the squared distance, so two roots are needed: a distance of 16 has the sum 256 and
    // gives a spacing of 4.
    return std::sqrt(std::sqrt(sum));
}

// The centripetal Catmull-Rom spline between p1 and p2 at t in (0, 1), by the pyramid of
// linear blends over the knots. Coinciding neighbours take the spacing of the middle span.
Point catmullRom(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double t) {
    double d12 = knotSpacing(p1, p2);
    // Equal middle points make a span of length 0, which the blends below would divide by.
    if (d12 == 0) return p1;
    double d01 = knotSpacing(p0, p1);
    double d23 = knotSpacing(p2, p3);
    if (d01 == 0) d01 = d12;
    if (d23 == 0) d23 = d12;
    const double t0 = 0.0, t1 = d01, t2 = d01 + d12, t3 = t2 + d23;
    // Maps t onto the middle span, from knot t1 to t2. With all spacings 1 and t = 0.5, u is 1.5
    // and the pyramid weighs p0 to p3 by -1/16, 9/16, 9/16 and -1/16.
    const double u = t1 + t * d12;
    Point a1 = mix((t1 - u) / (t1 - t0), p0, (u - t0) / (t1 - t0), p1);
    Point a2 = mix((t2 - u) / (t2 - t1), p1, (u - t1) / (t2 - t1), p2);
    Point a3 = mix((t3 - u) / (t3 - t2), p2, (u - t2) / (t3 - t2), p3);
    Point b1 = mix((t2 - u) / (t2 - t0), a1, (u - t0) / (t2 - t0), a2);
    Point b2 = mix((t3 - u) / (t3 - t1), a2, (u - t1) / (t3 - t1), a3);
    return mix((t2 - u) / (t2 - t1), b1, (u - t1) / (t2 - t1), b2);
}

// p reflected through q: the neighbour an open end of the path is given.
Point reflected(const Point& q, const Point& p) {
    // This is 2q - p: with q = 5 and p = 8 the added neighbour is 2, as far from q as p is, on the
    // other side.
    return mix(2.0, q, -1.0, p);
}

}  // namespace

KeyframePath::KeyframePath(std::vector<SceneParams> keys, Options options,
                           std::optional<KeyTiming> timing)
    : keys(std::move(keys)), options(options), timing(std::move(timing)) {}

int KeyframePath::segments() const {
    int n = static_cast<int>(keys.size());
    return options.loop ? n : n - 1;
}

// Gives the same key twice when the frame depends on one key alone, as on a key or anywhere in a
// hold segment. The arithmetic repeats that of frame(), and the two must change together or the
// keys reported will not be those used.
std::pair<int, int> KeyframePath::keysAround(int frame, int frames) const {
    const int n = static_cast<int>(keys.size());
    if (timing) {
        const KeyTiming::Place place = timing->place(frame);
        const int key = place.segment % n;
        return {key, place.s == 0.0 || n == 1 ? key : (place.segment + 1) % n};
    }
    const long long span = options.loop ? frames : frames - 1;
    if (n == 1 || span <= 0) return {0, 0};
    const long long position = static_cast<long long>(frame) * segments();
    const int segment = static_cast<int>(position / span);
    if (position % span == 0) return {segment % n, segment % n};
    return {segment % n, (segment + 1) % n};
}

// `frames` matters only for even spacing; a KeyTiming carries its own total.
SceneParams KeyframePath::frame(int frame, int frames) const {
    if (timing) {
        const KeyTiming::Place place = timing->place(frame);
        return at(place.segment, place.s);
    }
    const int n = static_cast<int>(keys.size());
    const long long span = options.loop ? frames : frames - 1;
    if (n == 1 || span <= 0) return keys.front();
    const long long position = static_cast<long long>(frame) * segments();
    const int segment = static_cast<int>(position / span);
    const long long rest = position % span;
    if (rest == 0) return at(segment, 0.0);
    return at(segment, static_cast<double>(rest) / static_cast<double>(span));
}

SceneParams KeyframePath::at(int segment, double t) const {
    const int n = static_cast<int>(keys.size());
    if (t == 0.0 || n == 1) {
        // The modulo brings segment n back to the first key at the end of a loop. The three output
        // names come from the first key on every frame, so the names do not change when a frame
        // lands on another key.
        SceneParams key = keys[static_cast<std::size_t>(segment % n)];
        key.outputFile = keys.front().outputFile;
        key.pngFile = keys.front().pngFile;
        key.exrFile = keys.front().exrFile;
        return key;
    }
    auto keyAt = [&](int i) -> const SceneParams& {
        // % keeps the sign in C++, so the remainder is shifted first: with n = 3, index -1 becomes
        // 2, the last key, which segment 0 of a loop needs as its left neighbour.
        return keys[static_cast<std::size_t>(((i % n) + n) % n)];
    };
    SceneParams result = keys.front();
    for (const Keyword& keyword : keywordTable()) {
        if (!moves(keyword)) continue;
        Point p1 = valuesOf(keyword, keyAt(segment));
        Point p2 = valuesOf(keyword, keyAt(segment + 1));
        Point value;
        if (p1.v == p2.v) {
            value = p1;  // a value that stands still keeps its bits
        } else if (options.linear) {
            value = mix(1.0 - t, p1, t, p2);
        } else {
            // Only an open path lacks outer neighbours, at its first and last segments. With just
            // two keys both ends are reflected, all spacings are equal and the spline becomes a
            // straight line at even speed.
            bool open = !options.loop;
            Point p0 =
                open && segment == 0 ? reflected(p1, p2) : valuesOf(keyword, keyAt(segment - 1));
            Point p3 = open && segment + 2 >= n ? reflected(p2, p1)
                                                : valuesOf(keyword, keyAt(segment + 2));
            value = catmullRom(p0, p1, p2, p3, t);
        }
        store(keyword, result, value);
    }
    // Blending component by component does not preserve a quaternion's length, so the unit form is
    // stored. An all-zero result is not; the blended value then stays.
    Quaternion unit = unitQuaternion(result.sliceNormal);
    if (unit.r != 0 || unit.i != 0 || unit.j != 0 || unit.k != 0) result.sliceNormal = unit;
    // Counts follow their curves rounded; a switch between off (0) and on (1 or more) steps.
    result.specular[1] = std::round(result.specular[1]);
    result.occlusion[0] = std::round(result.occlusion[0]);
    // 0.3 becomes 0, 0.5 becomes 1, an overshoot of -0.1 becomes 0, and 1.4 is left alone.
    // std::isless is false for NaN, so a NaN passes through unchanged.
    if (std::isless(result.shadows, 1.0) && result.shadows != 0) {
        result.shadows = std::isless(result.shadows, 0.5) ? 0.0 : 1.0;
    }
    // These came with the copy of the first key and do not follow the blended values.
    result.entries.clear();
    return result;
}

std::string mismatchOf(const SceneParams& key, const SceneParams& first) {
    for (const Keyword& keyword : keywordTable()) {
        const auto* field = std::get_if<std::int16_t SceneParams::*>(&keyword.field);
        if (field == nullptr || isIterationLimit(keyword)) continue;
        // `field` points to a member pointer, so the first * belongs to the .* access and the
        // second reads the pointer.
        if (key.**field != first.**field) {
            return format("%.*s is %d, not %d as in the first key", int(keyword.name.size()),
                          keyword.name.data(), key.**field, first.**field);
        }
    }
    // The file names are compared only when the texture is on, so a name left in a key with the
    // flag at 0 is no mismatch.
    if (key.textureFlag != first.textureFlag ||
        (key.textureFlag != 0 && key.textureFile != first.textureFile)) {
        return "SPHERICAL_TGAMAP must name the same texture as in the first key (or none in both)";
    }
    if (key.viewFlags != first.viewFlags) {
        return "the view window must be given in the same form as in the first key (by corners, "
               "or by centre and widths)";
    }
    return {};
}

}  // namespace zantir
