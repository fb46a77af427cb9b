// The zantir binary on hostile values in every slot of a parameter file: each run ends in a
// finished image (exit 0) or a clear refusal (exit 1), soon, and never in a crash or a hang. A
// floating-point fault (exit 3) is the result only of a value that is no finite number or is
// huge, passed on to rendering as the plain steps pass it (a NaN colour that a pixel uses).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// An 8 x 6 image with hits, misses and light; the window by its centre or by its corners.
const char* const kCentreScene[] = {
    "XWIDTH_PIXELS 8",
    "YWIDTH_PIXELS 6",
    "CENTER_POSITION 0 0 0",
    "XWIDTH_REAL 3.2",
    "YWIDTH_REAL 2.4",
    "QUAT_CONSTANT -0.2 0.8 0 0",
    "MAX_ITERATIONS 30",
    "NEAR_SURFACE 0.004",
    "NEAR_QUALITY 50",
    "COLOR_AMBIENT 0.1 0.08 0.15",
    "COLOR_DIFFUSE 0.9 0.7 0.3",
    "BACKGROUND_TOP 0.05 0.07 0.2",
    "BACKGROUND_BOTTOM 0.55 0.6 0.8",
    "LIGHT_DIRECTION 1 -1 -1",
    "YAW_ANGLE 30",
    "PITCH_ANGLE 20",
    "ROLL_ANGLE 0",
    "ANTIALIAS 1",
};
// The centre form with highlights, soft shadows and occlusion on.
const char* const kLitScene[] = {
    "XWIDTH_PIXELS 8",
    "YWIDTH_PIXELS 6",
    "CENTER_POSITION 0 0 0",
    "XWIDTH_REAL 3.2",
    "YWIDTH_REAL 2.4",
    "QUAT_CONSTANT -0.2 0.8 0 0",
    "NEAR_SURFACE 0.004",
    "COLOR_AMBIENT 0.1 0.08 0.15",
    "COLOR_DIFFUSE 0.9 0.7 0.3",
    "BACKGROUND_TOP 0.05 0.07 0.2",
    "LIGHT_DIRECTION 1 -1 -1",
    "YAW_ANGLE 30",
    "SPECULAR 0.5 20",
    "SPECULAR_COLOR 1 0.9 0.8",
    "SHADOWS 4",
    "AMBIENT_OCCLUSION 6 1",
    "OUTPUT_PNGBITS 8",
    "SLICE_NORMAL 0 0.1 0 1",
    "SLICE_OFFSET 0.05",
};
const char* const kCornerScene[] = {
    "XWIDTH_PIXELS 8",
    "YWIDTH_PIXELS 6",
    "TOPRIGHT_CORNER 1.6 1.2 0",
    "BOTTOMLEFT_CORNER -1.6 -1.2 0",
    "QUAT_CONSTANT -0.2 0.8 0 0",
    "COLOR_DIFFUSE 0.9 0.7 0.3",
    "BACKGROUND_BOTTOM 0.55 0.6 0.8",
    "LIGHT_DIRECTION 0 0 -1",
};

// The scene with the value of `keyword` (its component `component`) replaced by `value`.
template <std::size_t N>
std::string sceneWith(const char* const (&scene)[N], const std::string& output,
                      const std::string& keyword, int component, const std::string& value) {
    std::string text = "OUTPUT_TGAFILE " + output + "\n";
    for (const char* line : scene) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) tokens.push_back(w);
        if (tokens[0] == keyword) tokens[1 + component] = value;
        for (const std::string& t : tokens) text += t + " ";
        text += "\n";
    }
    return text + "END\n";
}

enum class Kind { Real, Integer, Size };

struct Slot {
    const char* keyword;
    int component;
    Kind kind;
    bool corners = false;  // in the corner form of the window
    bool lit = false;      // in the scene with every light effect on
};

const Slot kSlots[] = {
    {"XWIDTH_PIXELS", 0, Kind::Size},
    {"YWIDTH_PIXELS", 0, Kind::Size},
    {"CENTER_POSITION", 0, Kind::Real},
    {"XWIDTH_REAL", 0, Kind::Real},
    {"YWIDTH_REAL", 0, Kind::Real},
    {"TOPRIGHT_CORNER", 1, Kind::Real, true},
    {"BOTTOMLEFT_CORNER", 0, Kind::Real, true},
    {"QUAT_CONSTANT", 0, Kind::Real},
    {"QUAT_CONSTANT", 3, Kind::Real},
    {"NEAR_SURFACE", 0, Kind::Real},
    {"NEAR_QUALITY", 0, Kind::Real},
    {"MAX_ITERATIONS", 0, Kind::Integer},
    {"COLOR_AMBIENT", 0, Kind::Real},
    {"COLOR_DIFFUSE", 1, Kind::Real, true},
    {"BACKGROUND_TOP", 2, Kind::Real},
    {"LIGHT_DIRECTION", 0, Kind::Real},
    {"YAW_ANGLE", 0, Kind::Real},
    {"PITCH_ANGLE", 0, Kind::Real},
    {"ROLL_ANGLE", 0, Kind::Real},
    {"ANTIALIAS", 0, Kind::Integer},
    {"SPECULAR", 0, Kind::Real, false, true},
    {"SPECULAR", 1, Kind::Real, false, true},
    {"SPECULAR_COLOR", 1, Kind::Real, false, true},
    {"SHADOWS", 0, Kind::Real, false, true},
    {"AMBIENT_OCCLUSION", 0, Kind::Real, false, true},
    {"AMBIENT_OCCLUSION", 1, Kind::Real, false, true},
    {"OUTPUT_PNGBITS", 0, Kind::Integer, false, true},
    {"SLICE_NORMAL", 0, Kind::Real, false, true},
    {"SLICE_NORMAL", 3, Kind::Real, false, true},
    {"SLICE_OFFSET", 0, Kind::Real, false, true},
};

const std::vector<std::string> kRealValues = {
    "nan",   "-nan",   "inf",      "-inf", "1e999", "-1e999", "1e300", "-1e300", "1e30",
    "-1e30", "1e-300", "4.9e-324", "-1",   "0",     "-0",     "32767", "-32768",
};
const std::vector<std::string> kIntegerValues = {
    "nan", "inf", "1e999", "1e300", "-1",     "0",     "1",
    "2",   "8",   "9",     "32767", "-32768", "32768", "99999999999999999999",
};

// Non-finite values and values beyond 1e30: refused, rendered, or a fault while rendering.
bool outOfRange(const std::string& value) {
    return value == "nan" || value == "-nan" || value == "inf" || value == "-inf" ||
           value.find("e999") != std::string::npos || value.find("e300") != std::string::npos;
}

struct HostileRun {
    std::string what;
    std::string scene;
    std::string image;
    const char* keyword = "";
    bool sizeSlot = false;    // a huge image may outlast the deadline, once it has begun
    double seconds = 60;      // past this the run counts as hanging
    bool mustRefuse = false;  // refused at setup, naming the keyword
    bool mustFinish = false;
    bool mayFault = false;  // may end in a floating-point fault while rendering
};

// "Generating WxH image" tells the size that was accepted.
bool acceptedSize(const std::string& out, long long& width, long long& height) {
    std::size_t at = out.find("\nGenerating ");
    return at != std::string::npos &&
           std::sscanf(out.c_str() + at, "\nGenerating %lldx%lld image", &width, &height) == 2;
}

void check(const HostileRun& run, const ProcessEnd& end) {
    SCOPED_TRACE(run.what);
    long long width = 0, height = 0;
    const bool accepted = acceptedSize(end.out, width, height);
    if (end.timedOut) {
        EXPECT_TRUE(run.sizeSlot && accepted) << end.describe();
        return;
    }
    ASSERT_TRUE(end.exited) << end.describe();
    if (end.code == 3 && run.mayFault) {
        EXPECT_NE(end.err.find("Floating point error: "), std::string::npos) << end.describe();
        return;
    }
    ASSERT_TRUE(end.code == 0 || end.code == 1) << end.describe();
    if (end.code == 0) {
        EXPECT_FALSE(run.mustRefuse) << end.describe();
        EXPECT_NE(end.out.find("\nDone, image saved as '" + run.image + "'"), std::string::npos)
            << end.describe();
        EXPECT_TRUE(accepted) << end.describe();
        EXPECT_EQ(fileLength(run.image), 18 + width * height * 3) << end.describe();
    } else {
        EXPECT_FALSE(run.mustFinish) << end.describe();
        EXPECT_NE(end.out.find("Error"), std::string::npos) << end.describe();
        EXPECT_EQ(end.out.find("Done"), std::string::npos) << end.describe();
        if (run.mustRefuse) {
            EXPECT_NE(end.err.find("\n" + std::string(run.keyword) + " (entry "), std::string::npos)
                << end.describe();
        }
    }
}

// Runs the cases a few at a time.
void runAll(const std::vector<HostileRun>& runs, const TempDir& dir) {
    constexpr std::size_t kAtOnce = 4;
    for (std::size_t first = 0; first < runs.size(); first += kAtOnce) {
        const std::size_t last = std::min(runs.size(), first + kAtOnce);
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (std::size_t i = first; i < last; ++i) {
            children.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{ZANTIR_BINARY, runs[i].scene}, 1,
                dir.path("log" + std::to_string(i))));
        }
        for (std::size_t i = first; i < last; ++i) {
            ChildProcess& child = *children[i - first];
            check(runs[i], child.wait(std::max(0.0, runs[i].seconds - child.age())));
        }
    }
}

HostileRun makeRun(const TempDir& dir, std::size_t index, const std::string& what,
                   const std::string& text) {
    HostileRun run;
    run.what = what;
    run.scene = dir.path("scene" + std::to_string(index) + ".par");
    run.image = dir.path("image" + std::to_string(index) + ".tga");
    std::string withOutput = text;
    const std::string placeholder = "@OUTPUT@";
    withOutput.replace(withOutput.find(placeholder), placeholder.size(), run.image);
    writeBytes(run.scene, std::vector<unsigned char>(withOutput.begin(), withOutput.end()));
    return run;
}

TEST(HostileInput, EveryValueInEverySlotEndsInAnImageOrAClearRefusal) {
    TempDir dir;
    std::vector<HostileRun> runs;
    for (const Slot& slot : kSlots) {
        const auto& values = slot.kind == Kind::Real ? kRealValues : kIntegerValues;
        for (const std::string& value : values) {
            const std::string text =
                slot.corners
                    ? sceneWith(kCornerScene, "@OUTPUT@", slot.keyword, slot.component, value)
                : slot.lit
                    ? sceneWith(kLitScene, "@OUTPUT@", slot.keyword, slot.component, value)
                    : sceneWith(kCentreScene, "@OUTPUT@", slot.keyword, slot.component, value);
            HostileRun run =
                makeRun(dir, runs.size(),
                        std::string(slot.keyword) + " value " + std::to_string(slot.component) +
                            " = " + value + (slot.corners ? " (corner form)" : ""),
                        text);
            run.keyword = slot.keyword;
            run.sizeSlot = slot.kind == Kind::Size;
            if (run.sizeSlot) run.seconds = 20;
            run.mayFault = slot.kind == Kind::Real && outOfRange(value);
            // No angle is infinite or NaN, no surface distance beyond 1e150 or below 0.
            const std::string name = slot.keyword;
            const bool angle = name == "YAW_ANGLE" || name == "PITCH_ANGLE" || name == "ROLL_ANGLE";
            run.mustRefuse =
                (angle && outOfRange(value) && value.find("e300") == std::string::npos) ||
                (name == "NEAR_SURFACE" && (outOfRange(value) || value == "-1"));
            runs.push_back(std::move(run));
        }
    }
    // The largest ray grids: accepted and begun, if not finished in time. (Both sides at 32767
    // are left out: the sweep band would take all the free memory of the machine.)
    auto largest = [&](const char* what, const char* side) {
        std::string text = sceneWith(kCentreScene, "@OUTPUT@", side, 0, "32767");
        text.replace(text.find("ANTIALIAS 1"), 11, "ANTIALIAS 8");
        HostileRun run = makeRun(dir, runs.size(), what, text);
        run.sizeSlot = true;
        run.seconds = 4;
        runs.push_back(std::move(run));
    };
    largest("32767 x 6 pixels of 8 x 8 rays", "XWIDTH_PIXELS");
    largest("8 x 32767 pixels of 8 x 8 rays", "YWIDTH_PIXELS");
    // Every light effect at its largest accepted values, also with the smallest surface
    // distance: the shadow rays and the occlusion samples end after their counts.
    for (const char* surface : {"0.004", "4.9e-324", "1e30"}) {
        std::string text = sceneWith(kLitScene, "@OUTPUT@", "NEAR_SURFACE", 0, surface);
        const std::pair<std::string, std::string> largestValues[] = {
            {"SPECULAR 0.5 20", "SPECULAR 10000 10000"},
            {"SHADOWS 4", "SHADOWS 1000"},
            {"AMBIENT_OCCLUSION 6 1", "AMBIENT_OCCLUSION 64 64"},
        };
        for (const auto& [from, to] : largestValues) text.replace(text.find(from), from.size(), to);
        HostileRun run = makeRun(
            dir, runs.size(),
            std::string("every light effect at its largest, NEAR_SURFACE ") + surface, text);
        run.mustFinish = true;
        runs.push_back(std::move(run));
    }
    runAll(runs, dir);
}

TEST(HostileInput, ATinySurfaceDistanceFinishesWhereverTheRaysStart) {
    // Steps of 1e-300 vanish against the depth in double precision: the march must end at the
    // surface instead of repeating the same point. Steps of 1e-15 still move it, so a ray that
    // starts deep inside the region where the estimate is 0 (a low iteration limit, a window
    // whose front lies inside the set) must not crawl out of it in steps of that size.
    struct Case {
        const char* keyword;
        const char* value;
    };
    const Case starts[] = {
        {"XWIDTH_PIXELS", "8"},  // outside the set, as usual
        // Every point within 100 of the origin has the estimate 0, or nearly so.
        {"MAX_ITERATIONS", "2"},
        {"MAX_ITERATIONS", "3"},
        {"MAX_ITERATIONS", "5"},
    };
    TempDir dir;
    std::vector<HostileRun> runs;
    for (const Case& start : starts) {
        for (const char* surface : {"1e-300", "4.9e-324", "1e-15", "1e-12"}) {
            for (const char* quality : {"50", "0"}) {
                std::string text = sceneWith(kCentreScene, "@OUTPUT@", "NEAR_SURFACE", 0, surface);
                text.replace(text.find("NEAR_QUALITY 50"), 15,
                             std::string("NEAR_QUALITY ") + quality);
                const std::string from = std::string(start.keyword) + " ";
                const std::size_t at = text.find(from);
                text.replace(at, text.find('\n', at) - at, from + start.value);
                HostileRun run = makeRun(
                    dir, runs.size(),
                    from + start.value + ", NEAR_SURFACE " + surface + ", NEAR_QUALITY " + quality,
                    text);
                run.mustFinish = true;
                run.seconds = 120;  // up to 2^20 plain back-off steps a pixel: seconds of CPU each
                                    // on a busy machine
                runs.push_back(std::move(run));
            }
        }
    }
    runAll(runs, dir);
}

}  // namespace
}  // namespace zantir
