#include "scene/parameter_check.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/frame_change.h"
#include "geometry/screen_mapping.h"
#include "image/exr_writer.h"
#include "platform/fp_trap_mask.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

class Checker {
  public:
    explicit Checker(const SceneParams& params) : params(params) {}

    // A refusal names the keyword and, when the file gave it, the entry it stood at.
    void require(bool condition, std::string_view keyword, const std::string& accepted) {
        if (condition) return;
        SceneProblem problem;
        problem.keyword = keyword;
        problem.text = keyword;
        const Keyword* k = findKeyword(keyword);
        const std::size_t row = k != nullptr ? keywordIndex(*k) : params.entries.size();
        if (row < params.entries.size() && params.entries[row] > 0) {
            problem.entry = params.entries[row];
            problem.text += format(" (entry %d)", problem.entry);
        }
        problem.text += ": ";
        problem.text += accepted;
        problems.push_back(std::move(problem));
        ok = false;
    }

    bool ok = true;
    std::vector<SceneProblem> problems;

  private:
    const SceneParams& params;
};

// Whether every number of the field lies in the range. The comparisons are the quiet ones: an
// ordered comparison with NaN raises the invalid-operation trap the run is armed with. A NaN
// lies in no range but the whole one.
bool inRange(const FieldNumbers& numbers, const ValueRange& range) {
    for (int i = 0; i < numbers.count; ++i) {
        double v = numbers.value[static_cast<std::size_t>(i)];
        if (std::isnan(v)) {
            if (std::isfinite(range.min.value) || std::isfinite(range.max.value)) return false;
            continue;
        }
        bool above = range.min.inclusive ? std::isgreaterequal(v, range.min.value)
                                         : std::isgreater(v, range.min.value);
        bool below = range.max.inclusive ? std::islessequal(v, range.max.value)
                                         : std::isless(v, range.max.value);
        if (!above || !below || (range.excludesOne && v == 1)) return false;
    }
    return true;
}

// What a number outside the keyword's own range is told: the range it must keep.
std::string refusal(const Keyword& k) {
    std::string text = k.required ? "must be given, " : "must be ";
    const ValueRange& r = k.range;
    text += std::isfinite(r.min.value) && std::isfinite(r.max.value) && r.min.inclusive &&
                    r.max.inclusive
                ? "from " + rangeWords(r)
                : rangeWords(r);
    if (!k.unit.empty()) {
        text += ' ';
        text += k.unit;
    }
    return text;
}

// The farthest a ray of the window may lie from the view axis in x or y: beyond about 1.3e154
// the square of the first point of every estimate overflows.
constexpr double kWindowReach = 1e150;

struct WindowFault {
    std::string_view keyword;  // empty when the window can be rendered
    std::string text;
};

// Why the view window cannot be rendered. Its mapping is computed as setup computes it, with
// the traps masked.
WindowFault windowFault(const SceneParams& p) {
    FpTrapMask mask;
    const bool corners = p.viewFlags == 1;
    if (corners) {
        volatile double zSum = p.topRight.z + p.bottomLeft.z;
        (void)zSum;
        if (mask.faulted()) {
            return {"TOPRIGHT_CORNER",
                    "the z values of the corners must have a sum (not infinities of opposite "
                    "sign, nor one beyond the range of a double)"};
        }
    }
    ScreenMapping m =
        corners ? ScreenMapping::fromCorners(p.width, p.height, p.topRight, p.bottomLeft)
                : ScreenMapping::fromCentre(p.width, p.height, p.center, p.realWidth, p.realHeight);
    if (std::isinf(m.scaleX) || std::isinf(m.scaleY)) {
        return {corners                ? "TOPRIGHT_CORNER"
                : std::isinf(m.scaleX) ? "XWIDTH_REAL"
                                       : "YWIDTH_REAL",
                "the view window is too small to map onto the pixels"};
    }
    // The farthest rays: the first pixel and the one past the last.
    const Vec3 first = viewFromGrid(m, 0, 0);
    const Vec3 past = viewFromGrid(m, p.width, p.height);
    auto near = [](double v) { return std::islessequal(std::fabs(v), kWindowReach); };
    const bool reaches = near(first.x) && near(first.y) && near(past.x) && near(past.y) &&
                         m.scaleX != 0 && m.scaleY != 0;
    if (!reaches || mask.faulted()) {
        // An infinite width or height makes a scale of 0: every pixel the same ray.
        std::string_view keyword = corners         ? "TOPRIGHT_CORNER"
                                   : m.scaleX == 0 ? "XWIDTH_REAL"
                                   : m.scaleY == 0 ? "YWIDTH_REAL"
                                                   : "CENTER_POSITION";
        return {keyword, "the view window must lie within -" + formatNumber(kWindowReach) + " to " +
                             formatNumber(kWindowReach) + " in x and y"};
    }
    // The sweep of start depths steps by the width of a pixel, which a window far from the
    // view axis can lose in rounding: its carves would change nothing.
    if (viewFromGrid(m, 1, 0).x - first.x == 0) {
        return {corners ? "TOPRIGHT_CORNER" : "XWIDTH_REAL",
                "the view window is too narrow for its distance from the view axis: its pixels "
                "have no width in double precision"};
    }
    return {};
}

// Whether a computation of setup raises a fault flag, with the traps masked.
template <class Compute>
bool faults(const Compute& compute) {
    FpTrapMask mask;
    compute();
    return mask.faulted();
}

}  // namespace

bool checkParameters(const SceneParams& params, Console& console) {
    const std::vector<SceneProblem> problems = parameterProblems(params);
    for (const SceneProblem& problem : problems) console.note("\n" + problem.text);
    return problems.empty();
}

std::vector<SceneProblem> parameterProblems(const SceneParams& p) {
    Checker check(p);
    // First what must be given, then the ranges of the values that have a default.
    for (const Keyword& k : keywordTable()) {
        if (!k.required) continue;
        if (takesName(k)) {
            check.require(isGiven(k, p), k.name, std::string(k.whenMissing));
        } else {
            check.require(inRange(fieldNumbers(k, p), k.range), k.name, refusal(k));
        }
    }
    for (const Keyword& k : keywordTable()) {
        if (k.required || !hasOwnRange(k)) continue;
        check.require(inRange(fieldNumbers(k, p), k.range), k.name, refusal(k));
    }
    const Quaternion& n = p.sliceNormal;
    check.require(n.r != 0 || n.i != 0 || n.j != 0 || n.k != 0, "SLICE_NORMAL",
                  "must not be 0 0 0 0");

    // What a range cannot say. The whole numbers are counts; a softness between 0 and 1 would
    // make a penumbra of negative width.
    if (check.ok) {
        check.require(std::trunc(p.specular[1]) == p.specular[1], "SPECULAR",
                      "the exponent must be a whole number");
        check.require(p.shadows == 0 || p.shadows >= 1, "SHADOWS", "must be 0, or 1 or more");
        check.require(std::trunc(p.occlusion[0]) == p.occlusion[0], "AMBIENT_OCCLUSION",
                      "the number of samples must be a whole number");
        check.require(p.pngBits == 8 || p.pngBits == 16, "OUTPUT_PNGBITS", "must be 8 or 16");
        check.require(p.exrBits == 16 || p.exrBits == 32, "OUTPUT_EXRBITS", "must be 16 or 32");
        // The EXR module is loaded here, before the render, so that one that is missing or
        // refused stops the job at its start.
        if (!p.exrFile.empty()) check.require(exrAvailable(), "OUTPUT_EXRFILE", exrProblem());
        check.require(std::trunc(p.orbitColoring[0]) == p.orbitColoring[0], "ORBIT_COLORING",
                      "the mode must be 0, 1 or 2");
        check.require(p.orbitColoring[1] <= 1, "ORBIT_COLORING", "the mix must be from 0 to 1");
        // Below a degree the eye would stand so far off that its rays lose their precision.
        check.require(p.perspective == 0 || p.perspective >= 1, "PERSPECTIVE",
                      "must be 0, or from 1 to 170");
        if (p.depthOfField[0] != 0) {
            check.require(p.perspective != 0, "DEPTH_OF_FIELD", "needs PERSPECTIVE");
            check.require(p.depthOfField[1] > 0, "DEPTH_OF_FIELD",
                          "the focus distance must be above 0");
        }
    }

    // The setup rules of the table: the arithmetic setup does with these values, which would
    // otherwise end in a floating-point fault before the first pixel or at it.
    double orbitStep = 0;
    const bool orbitFaults = faults([&] { orbitStep = normSquared(p.juliaConstant); });
    check.require(!orbitFaults && std::isfinite(orbitStep), "QUAT_CONSTANT",
                  "the sum of the squares of the values must be a finite number (each value "
                  "within about 1e154 of 0): the first step of every orbit adds it");
    check.require(!faults([&] {
        volatile double sink = normalised(p.lightDirection).x;
        (void)sink;
    }),
                  "LIGHT_DIRECTION",
                  "the sum of the squares of the values must be finite (each value within about "
                  "1e154 of 0) for the direction to be made a unit vector");
    check.require(!faults([&] {
        volatile double sink = p.nearSurface * p.nearQuality / 100;
        (void)sink;
    }),
                  "NEAR_QUALITY",
                  "the refinement tolerance NEAR_SURFACE x NEAR_QUALITY / 100 must be a number "
                  "within the range of a double");

    // Without a step the estimate is above 0 everywhere outside the unit ball, and falls to 0
    // only on it: a ray that grazes the ball steps towards the point it touches by ever
    // smaller steps, and with a surface distance of 0 only rounding would end its march.
    check.require(!(p.nearSurface == 0 && p.maxIterations <= 0), "NEAR_SURFACE",
                  "0 needs MAX_ITERATIONS of 2 or more: with no iteration step, a ray that "
                  "grazes the unit ball would step towards it for ever");

    // The window is examined only when exactly one form of it was given; the other
    // combinations are refused by setup itself.
    if (check.ok && p.viewFlags == 1) {
        check.require(p.topRight.x != p.bottomLeft.x && p.topRight.y != p.bottomLeft.y,
                      "TOPRIGHT_CORNER", "the corners must differ in x and in y");
    }
    if (check.ok && p.viewFlags == 2) {
        check.require(p.realWidth != 0, "XWIDTH_REAL", "must be given and not 0");
        check.require(p.realHeight != 0, "YWIDTH_REAL", "must be given and not 0");
    }
    if (check.ok && (p.viewFlags == 1 || p.viewFlags == 2)) {
        const WindowFault fault = windowFault(p);
        check.require(fault.keyword.empty(), fault.keyword, fault.text);
    }
    return std::move(check.problems);
}

}  // namespace zantir
