// Values at the edges of what the parameter file takes, each rendered by the zantir binary to
// what the plain steps give: the image's bytes (computed here where the image is all
// background, or the bytes of a scene that must render the same), a floating-point fault with
// its message and exit code 3, or a refusal that names the keyword and the rule.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/each_vector_target.h"
#include "support/render_scene.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Everything but the window, which each case gives: 8 x 6 pixels of hits, misses and light.
const std::string kScene =
    "XWIDTH_PIXELS 8 YWIDTH_PIXELS 6 QUAT_CONSTANT -0.2 0.8 0 0 NEAR_SURFACE 0.004 "
    "COLOR_AMBIENT 0.1 0.08 0.15 COLOR_DIFFUSE 0.9 0.7 0.3 "
    "BACKGROUND_TOP 0.05 0.07 0.2 BACKGROUND_BOTTOM 0.55 0.6 0.8 LIGHT_DIRECTION 1 -1 -1 "
    "YAW_ANGLE 30 PITCH_ANGLE 20 ";
const std::string kWindow = "CENTER_POSITION 0 0 0 XWIDTH_REAL 3.2 YWIDTH_REAL 2.4 ";
// Every ray lies beyond x = 1e31, where every estimate is far above the surface distance.
const std::string kFarWindow = "TOPRIGHT_CORNER 2e31 1e31 0 BOTTOMLEFT_CORNER 1e31 -1e31 0 ";

// A channel as the writer stores it: below 0 is 0, above 1 is 255, else truncated x 255.
unsigned char channelByte(float v) {
    if (v < 0.0f) return 0;
    if (v <= 1.0f) return static_cast<unsigned char>(static_cast<double>(v) * 255.0);
    return 255;
}

// The TGA of an 8 x 6 image whose every ray misses: row y blends (1 - y/6) of the top into
// y/6 of the bottom, both weights floats.
std::vector<unsigned char> backgroundImage(const float (&top)[3], const float (&bottom)[3]) {
    std::vector<unsigned char> bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 6, 0, 24, 32};
    for (int y = 0; y < 6; ++y) {
        const double t = static_cast<double>(y) / 6;
        const float down = static_cast<float>(t), up = static_cast<float>(1 - t);
        for (int x = 0; x < 8; ++x) {
            for (int c : {2, 1, 0}) bytes.push_back(channelByte(up * top[c] + down * bottom[c]));
        }
    }
    return bytes;
}

enum class Result { background, sameAs, finished, fault, refusal };

struct ValueCase {
    const char* name;
    std::string entries;  // the window and the values under test, after kScene
    Result result;
    std::string expected;  // sameAs: the other scene's entries; refusal: "KEYWORD: rule"
    float top[3] = {0.05f, 0.07f, 0.2f};
    float bottom[3] = {0.55f, 0.6f, 0.8f};
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

struct Rendered {
    ProcessEnd end;
    std::vector<unsigned char> image;
};

Rendered render(const TempDir& dir, const std::string& name, const std::string& entries) {
    const std::string scene = dir.path(name + ".par"), image = dir.path(name + ".tga");
    const std::string text = "OUTPUT_TGAFILE " + image + " " + kScene + entries + " END\n";
    writeBytes(scene, std::vector<unsigned char>(text.begin(), text.end()));
    ChildProcess child({ZANTIR_BINARY, scene}, 2, dir.path(name));
    Rendered run{child.wait(60), {}};
    if (fileLength(image) >= 0) run.image = readBytes(image);
    return run;
}

class ParameterValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParameterValues, RenderAsThePlainStepsDoOrAreRefusedWithTheirRule) {
    const ValueCase& c = GetParam();
    TempDir dir;
    const Rendered run = render(dir, "case", c.entries);
    const ProcessEnd& end = run.end;
    ASSERT_TRUE(end.exited) << end.describe();
    switch (c.result) {
        case Result::background:
        case Result::sameAs:
        case Result::finished:
            ASSERT_EQ(end.code, 0) << end.describe();
            EXPECT_NE(end.out.find("\nDone, image saved as '"), std::string::npos);
            EXPECT_EQ(run.image.size(), 18u + 8 * 6 * 3);
            if (c.result == Result::background) {
                EXPECT_EQ(run.image, backgroundImage(c.top, c.bottom));
            } else if (c.result == Result::sameAs) {
                const Rendered other = render(dir, "other", c.expected);
                ASSERT_EQ(other.end.code, 0) << other.end.describe();
                EXPECT_EQ(run.image, other.image) << "not the image of " << c.expected;
            } else {
                // The top-left ray misses: the top background colour.
                ASSERT_GE(run.image.size(), 21u);
                EXPECT_EQ(
                    std::vector<unsigned char>(run.image.begin() + 18, run.image.begin() + 21),
                    (std::vector<unsigned char>{51, 17, 12}));
            }
            break;
        case Result::fault:
            EXPECT_EQ(end.code, 3) << end.describe();
            EXPECT_NE(end.err.find("Floating point error: Domain.\nAbnormal program termination\n"),
                      std::string::npos)
                << end.describe();
            break;
        case Result::refusal: {
            EXPECT_EQ(end.code, 1) << end.describe();
            EXPECT_NE(end.out.find("\nError: resource allocation failed"), std::string::npos)
                << end.describe();
            const std::string keyword = c.expected.substr(0, c.expected.find(':'));
            const std::string rule = c.expected.substr(c.expected.find(':'));
            const std::size_t at = end.err.find("\n" + keyword + " (entry ");
            ASSERT_NE(at, std::string::npos) << end.describe();
            EXPECT_EQ(end.err.substr(end.err.find(')', at) + 1, rule.size()), rule)
                << end.describe();
            EXPECT_TRUE(run.image.empty()) << "no output is created";
            break;
        }
    }
}

const ValueCase kCases[] = {
    {"huge and infinite colours are clamped",
     kFarWindow + "BACKGROUND_TOP 1e39 -1e39 0.5 BACKGROUND_BOTTOM 2 -3e38 0.25",
     Result::background,
     "",
     {HUGE_VALF, -HUGE_VALF, 0.5f},
     {2.0f, -3e38f, 0.25f}},
    {"corners beyond 1e30, their z infinite",
     "TOPRIGHT_CORNER 2e31 1e31 inf "
     "BOTTOMLEFT_CORNER 1e31 -1e31 1e400",
     Result::background, ""},
    {"the z of a centre is NaN", "CENTER_POSITION 1e31 0 nan XWIDTH_REAL 1e31 YWIDTH_REAL 2",
     Result::background, ""},
    // Row 0 takes 0 x the bottom colour: infinity times 0.
    {"an infinite bottom colour faults on the first row", kFarWindow + "BACKGROUND_BOTTOM 0 inf 0",
     Result::fault, ""},
    {"an ambient colour beyond 1e30 is full", kWindow + "COLOR_AMBIENT 1e31 0 0", Result::sameAs,
     kWindow + "COLOR_AMBIENT 2 0 0"},
    {"an infinite ambient colour is full", kWindow + "COLOR_AMBIENT inf 0 0.15", Result::sameAs,
     kWindow + "COLOR_AMBIENT 1.5 0 0.15"},
    {"a NaN colour faults at the first hit", kWindow + "COLOR_AMBIENT nan 0 0", Result::fault, ""},
    // An infinite tolerance ends every refinement at once, as any larger than every estimate.
    {"NEAR_QUALITY inf", kWindow + "NEAR_QUALITY inf", Result::sameAs,
     kWindow + "NEAR_QUALITY 1e300"},
    // No step: the estimate of the start point itself, whatever the constant.
    {"MAX_ITERATIONS 0", kWindow + "MAX_ITERATIONS 0", Result::sameAs,
     kWindow + "MAX_ITERATIONS -3 QUAT_CONSTANT 0.3 -0.1 0.5 0.2"},
    {"MAX_ITERATIONS -3", kWindow + "MAX_ITERATIONS -3", Result::sameAs,
     kWindow + "MAX_ITERATIONS -32768"},
    {"NEAR_SURFACE 0", kWindow + "NEAR_SURFACE 0", Result::finished, ""},
    {"a Julia constant of 1e100", kWindow + "QUAT_CONSTANT 1e100 0 0 0", Result::finished, ""},
    {"angles of 1e300 degrees", kWindow + "YAW_ANGLE 1e300 ROLL_ANGLE -1e300", Result::finished,
     ""},

    // What never ends, or leaves the image undefined.
    {"MAX_ITERATIONS 1", kWindow + "MAX_ITERATIONS 1", Result::refusal,
     "MAX_ITERATIONS: must be from -32768 to 32767 except 1"},
    {"a negative NEAR_SURFACE", kWindow + "NEAR_SURFACE -0.001", Result::refusal,
     "NEAR_SURFACE: must be from 0 to 1e150"},
    {"a window of no width", kWindow + "XWIDTH_REAL 0", Result::refusal,
     "XWIDTH_REAL: must be given and not 0"},
    {"corners of equal x", "TOPRIGHT_CORNER 1 1 0 BOTTOMLEFT_CORNER 1 -1 0", Result::refusal,
     "TOPRIGHT_CORNER: the corners must differ in x and in y"},
    {"a window whose pixels round to no width",
     "CENTER_POSITION 1e31 0 0 XWIDTH_REAL 3.2 YWIDTH_REAL 2.4", Result::refusal,
     "XWIDTH_REAL: the view window is too narrow for its distance from the view axis: its "
     "pixels have no width in double precision"},
    {"NEAR_SURFACE 0 without an iteration step", kWindow + "NEAR_SURFACE 0 MAX_ITERATIONS 0",
     Result::refusal,
     "NEAR_SURFACE: 0 needs MAX_ITERATIONS of 2 or more: with no iteration step, a ray that "
     "grazes the unit ball would step towards it for ever"},
    // What would fault before the first pixel or at it.
    {"a light whose squares overflow", kWindow + "LIGHT_DIRECTION 1e200 1e200 0", Result::refusal,
     "LIGHT_DIRECTION: the sum of the squares of the values must be finite (each value within "
     "about 1e154 of 0) for the direction to be made a unit vector"},
    {"an infinite Julia constant", kWindow + "QUAT_CONSTANT inf 0 0 0", Result::refusal,
     "QUAT_CONSTANT: the sum of the squares of the values must be a finite number (each value "
     "within about 1e154 of 0): the first step of every orbit adds it"},
    {"an infinite angle", kWindow + "YAW_ANGLE inf", Result::refusal,
     "YAW_ANGLE: must be from -5.7e307 to 5.7e307"},
    {"an infinite tolerance of no surface", kWindow + "NEAR_SURFACE 0 NEAR_QUALITY inf",
     Result::refusal,
     "NEAR_QUALITY: the refinement tolerance NEAR_SURFACE x NEAR_QUALITY / 100 must be a number "
     "within the range of a double"},
    {"a surface distance whose probes overflow", kWindow + "NEAR_SURFACE 1e154", Result::refusal,
     "NEAR_SURFACE: must be from 0 to 1e150"},
    {"a window beyond the reach of the rays",
     "CENTER_POSITION 1e200 0 0 XWIDTH_REAL 1e200 YWIDTH_REAL 2.4", Result::refusal,
     "CENTER_POSITION: the view window must lie within -1e150 to 1e150 in x and y"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParameterValues, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 const char ch = *p;
                                 const bool word = (ch >= 'a' && ch <= 'z') ||
                                                   (ch >= 'A' && ch <= 'Z') ||
                                                   (ch >= '0' && ch <= '9');
                                 name += word ? ch : '_';
                             }
                             return name;
                         });

// Iteration limits of 0 and below make no step: the lanes of every instruction set give the
// image the one-ray-at-a-time scalar renderer gives, and the constant plays no part.
TEST(ParameterValuesInProcess, IterationLimitsWithoutAStepRenderAlikeOnEveryPath) {
    TempDir dir;
    for (int limit : {0, -3, -32768}) {
        SCOPED_TRACE(limit);
        SceneParams params = smallScene(dir.path("reference.tga"));
        params.maxIterations = static_cast<std::int16_t>(limit);
        const std::vector<unsigned char> reference = renderScene(params, kReference).bytes;
        params.juliaConstant = Quaternion{0.3, -0.1, 0.5, 0.2};
        params.outputFile = dir.path("lanes.tga");
        forEachVectorTarget([&] { EXPECT_EQ(renderScene(params, 3).bytes, reference); });
    }
}

}  // namespace
}  // namespace zantir
