#include "scene/parameter_check.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/frame_change.h"
#include "geometry/screen_mapping.h"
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
// ordered comparison with NaN raises the invalid-operation trap the run is armed with.
bool inRange(const FieldNumbers& numbers, const ValueRange& range) {
    for (int i = 0; i < numbers.count; ++i) {
        double v = numbers.value[static_cast<std::size_t>(i)];
        bool above = range.min.inclusive ? std::isgreaterequal(v, range.min.value)
                                         : std::isgreater(v, range.min.value);
        bool below = range.max.inclusive ? std::islessequal(v, range.max.value)
                                         : std::isless(v, range.max.value);
        if (!above || !below) return false;
    }
    return true;
}

// Every real value: a finite number of sane magnitude.
bool withinMagnitude(const FieldNumbers& numbers, double bound) {
    bool good = true;
    for (int i = 0; i < numbers.count; ++i) {
        good =
            good && std::islessequal(std::fabs(numbers.value[static_cast<std::size_t>(i)]), bound);
    }
    return good;
}

// What a number outside the keyword's own range is told.
std::string refusal(const Keyword& k) {
    const ValueRange& r = k.range;
    std::string text = k.required ? "must be given, " : "must be ";
    if (r.min.inclusive && r.max.inclusive) {
        text += "from " + formatNumber(r.min.value) + " to " + formatNumber(r.max.value);
    } else {
        text += (r.min.inclusive ? "at least " : "above ") + formatNumber(r.min.value);
        if (r.max.value != kMaxMagnitude || !r.max.inclusive) {
            text += (r.max.inclusive ? " and at most " : " and below ") + formatNumber(r.max.value);
        }
    }
    if (!k.unit.empty()) {
        text += ' ';
        text += k.unit;
    }
    return text;
}

// Whether the window maps onto the pixels with finite, non-zero scales.
bool windowMaps(const SceneParams& p) {
    FpTrapMask mask;
    ScreenMapping m =
        p.viewFlags == 1
            ? ScreenMapping::fromCorners(p.width, p.height, p.topRight, p.bottomLeft)
            : ScreenMapping::fromCentre(p.width, p.height, p.center, p.realWidth, p.realHeight);
    Vec3 corner = viewFromGrid(m, p.width, p.height);
    return !mask.faulted() && std::isfinite(m.scaleX) && std::isfinite(m.scaleY) && m.scaleX != 0 &&
           m.scaleY != 0 && std::isfinite(corner.x) && std::isfinite(corner.y);
}

}  // namespace

bool checkParameters(const SceneParams& params, Console& console) {
    const std::vector<SceneProblem> problems = parameterProblems(params);
    for (const SceneProblem& problem : problems) console.note("\n" + problem.text);
    return problems.empty();
}

std::vector<SceneProblem> parameterProblems(const SceneParams& p) {
    Checker check(p);
    // First what must be given, then that every real is a sane number, then the narrower
    // ranges of the values that have a default.
    for (const Keyword& k : keywordTable()) {
        if (!k.required) continue;
        if (takesName(k)) {
            check.require(isGiven(k, p), k.name, std::string(k.whenMissing));
        } else {
            check.require(inRange(fieldNumbers(k, p), k.range), k.name, refusal(k));
        }
    }
    const std::string sane = "every value must be a finite number from " +
                             formatNumber(-kMaxMagnitude) + " to " + formatNumber(kMaxMagnitude);
    for (const Keyword& k : keywordTable()) {
        if (takesInteger(k)) continue;
        check.require(withinMagnitude(fieldNumbers(k, p), magnitudeBound(k)), k.name, sane);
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
        check.require(windowMaps(p), p.viewFlags == 1 ? "TOPRIGHT_CORNER" : "XWIDTH_REAL",
                      "the view window is too small to map onto the pixels");
    }
    return std::move(check.problems);
}

}  // namespace zantir
