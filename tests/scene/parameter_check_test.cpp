#include "scene/parameter_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/parameter_reader.h"
#include "support/fake_platform.h"
#include "support/scenes.h"

namespace zantir {
namespace {

// The exact words of each refusal, and every problem of a scene at once, in a fixed order.
TEST(ParameterCheck, RefusalsNameTheKeywordAndWhatItAccepts) {
    struct Case {
        const char* what;
        void (*change)(SceneParams&);
        const char* printed;
    } cases[] = {
        {"nothing wrong", [](SceneParams&) {}, ""},
        {"no output", [](SceneParams& p) { p.outputFile.clear(); },
         "\nOUTPUT_TGAFILE: the output image file must be named"},
        {"no width", [](SceneParams& p) { p.width = 0; },
         "\nXWIDTH_PIXELS: must be given, from 1 to 32767 pixels"},
        {"nan colour, passed on", [](SceneParams& p) { p.backgroundTop.g = NAN; }, ""},
        {"infinite colour, clamped", [](SceneParams& p) { p.ambient.r = HUGE_VALF; }, ""},
        {"huge angle", [](SceneParams& p) { p.yaw = 1e300; }, ""},
        {"angle past its bound", [](SceneParams& p) { p.yaw = std::nextafter(5.7e307, 1e308); },
         "\nYAW_ANGLE: must be from -5.7e307 to 5.7e307"},
        {"zero surface", [](SceneParams& p) { p.nearSurface = 0; }, ""},
        {"surface beyond its bound", [](SceneParams& p) { p.nearSurface = 1e154; },
         "\nNEAR_SURFACE: must be from 0 to 1e150"},
        {"no iterations", [](SceneParams& p) { p.maxIterations = 0; }, ""},
        {"negative iterations", [](SceneParams& p) { p.maxIterations = -3; }, ""},
        {"one iteration", [](SceneParams& p) { p.maxIterations = 1; },
         "\nMAX_ITERATIONS: must be from -32768 to 32767 except 1"},
        {"antialias 0", [](SceneParams& p) { p.antialias = 0; },
         "\nANTIALIAS: must be from 1 to 8"},
        {"infinite quality", [](SceneParams& p) { p.nearQuality = HUGE_VAL; }, ""},
        {"infinite quality of no surface",
         [](SceneParams& p) {
             p.nearSurface = 0;
             p.nearQuality = HUGE_VAL;
         },
         "\nNEAR_QUALITY: the refinement tolerance NEAR_SURFACE x NEAR_QUALITY / 100 must be a "
         "number within the range of a double"},
        {"constant whose square overflows", [](SceneParams& p) { p.juliaConstant.r = 1e155; },
         "\nQUAT_CONSTANT: the sum of the squares of the values must be a finite number (each "
         "value within about 1e154 of 0): the first step of every orbit adds it"},
        {"huge constant", [](SceneParams& p) { p.juliaConstant.r = 1e100; }, ""},
        {"light whose squares overflow", [](SceneParams& p) { p.lightDirection.y = 1e200; },
         "\nLIGHT_DIRECTION: the sum of the squares of the values must be finite (each value "
         "within about 1e154 of 0) for the direction to be made a unit vector"},
        {"nan light, a fault at the first hit", [](SceneParams& p) { p.lightDirection.y = NAN; },
         ""},
        {"several at once",
         [](SceneParams& p) {
             p.antialias = 9;
             p.nearSurface = NAN;
             p.height = -1;
         },
         "\nYWIDTH_PIXELS: must be given, from 1 to 32767 pixels"
         "\nNEAR_SURFACE: must be from 0 to 1e150"
         "\nANTIALIAS: must be from 1 to 8"},
        {"zero real width", [](SceneParams& p) { p.realWidth = 0; },
         "\nXWIDTH_REAL: must be given and not 0"},
        {"infinite real width", [](SceneParams& p) { p.realWidth = -HUGE_VAL; },
         "\nXWIDTH_REAL: the view window must lie within -1e150 to 1e150 in x and y"},
        {"window beyond the reach of the rays", [](SceneParams& p) { p.center.x = 2e150; },
         "\nCENTER_POSITION: the view window must lie within -1e150 to 1e150 in x and y"},
        {"window far out",
         [](SceneParams& p) {
             p.center.x = 1e31;
             p.realWidth = 1e31;
         },
         ""},
        {"window whose pixels round away", [](SceneParams& p) { p.center.x = 1e31; },
         "\nXWIDTH_REAL: the view window is too narrow for its distance from the view axis: "
         "its pixels have no width in double precision"},
        {"infinite z of the window", [](SceneParams& p) { p.center.z = HUGE_VAL; }, ""},
        {"corners whose z have no sum",
         [](SceneParams& p) {
             p.viewFlags = 1;
             p.topRight = Vec3{1, 1, HUGE_VAL};
             p.bottomLeft = Vec3{-1, -1, -HUGE_VAL};
         },
         "\nTOPRIGHT_CORNER: the z values of the corners must have a sum (not infinities of "
         "opposite sign, nor one beyond the range of a double)"},
        {"corners whose difference overflows",
         [](SceneParams& p) {
             p.viewFlags = 1;
             p.topRight = Vec3{1.7e308, 1, 0};
             p.bottomLeft = Vec3{-1.7e308, -1, 0};
         },
         "\nTOPRIGHT_CORNER: the view window must lie within -1e150 to 1e150 in x and y"},
        {"gamma 0", [](SceneParams& p) { p.gamma = 0; }, "\nGAMMA: must be from 0.1 to 10"},
        {"negative fog",
         [](SceneParams& p) {
             p.fog = Quaternion{-1, 0, 0, 0};
         },
         "\nFOG: must be from 0 to 1000"},
        {"sky of strength 200",
         [](SceneParams& p) {
             p.skyLight = Quaternion{200, 1, 1, 1};
         },
         "\nSKY_LIGHT: must be from 0 to 100"},
        {"orbit mode 3",
         [](SceneParams& p) {
             p.orbitColoring = Real2{3, 0.5};
         },
         "\nORBIT_COLORING: must be from 0 to 2"},
        {"orbit mode 1.5",
         [](SceneParams& p) {
             p.orbitColoring = Real2{1.5, 0.5};
         },
         "\nORBIT_COLORING: the mode must be 0, 1 or 2"},
        {"orbit mix 2",
         [](SceneParams& p) {
             p.orbitColoring = Real2{1, 2};
         },
         "\nORBIT_COLORING: the mix must be from 0 to 1"},
        {"perspective of half a degree", [](SceneParams& p) { p.perspective = 0.5; },
         "\nPERSPECTIVE: must be 0, or from 1 to 170"},
        {"perspective of 180 degrees", [](SceneParams& p) { p.perspective = 180; },
         "\nPERSPECTIVE: must be from 0 to 170"},
        {"a lens without perspective",
         [](SceneParams& p) {
             p.depthOfField = Real2{0.1, 3};
         },
         "\nDEPTH_OF_FIELD: needs PERSPECTIVE"},
        {"a lens without focus",
         [](SceneParams& p) {
             p.perspective = 30;
             p.depthOfField = Real2{0.1, 0};
         },
         "\nDEPTH_OF_FIELD: the focus distance must be above 0"},
        {"EXR of 24 bits", [](SceneParams& p) { p.exrBits = 24; },
         "\nOUTPUT_EXRBITS: must be 16 or 32"},
        {"palette channel 1.5", [](SceneParams& p) { p.palette[2].g = 1.5f; },
         "\nPALETTE: must be from 0 to 1"},
    };
    for (const Case& c : cases) {
        SceneParams p = smallScene("out.tga");
        c.change(p);
        RecordingConsole console;
        EXPECT_EQ(checkParameters(p, console), *c.printed == '\0') << c.what;
        EXPECT_EQ(console.out + console.notes, c.printed) << c.what;
    }
}

// A value the file gave is refused with the number of the entry that gave it (its last one);
// a value the file left out, without.
TEST(ParameterCheck, RefusalsNameTheEntryThatGaveTheValue) {
    SceneParams p;
    applyDefaults(p);
    ASSERT_EQ(parseParameterText("OUTPUT_TGAFILE a.tga XWIDTH_PIXELS 8 CENTER_POSITION 0 0 0 "
                                 "XWIDTH_REAL 3 BACKGROUND_TOP 1 1 1 ANTIALIAS 2 "
                                 "MAX_ITERATIONS 1 ANTIALIAS 9 END",
                                 p),
              0);
    RecordingConsole console;
    EXPECT_FALSE(checkParameters(p, console));
    EXPECT_EQ(console.notes,
              "\nYWIDTH_PIXELS: must be given, from 1 to 32767 pixels"
              "\nMAX_ITERATIONS (entry 7): must be from -32768 to 32767 except 1"
              "\nANTIALIAS (entry 8): must be from 1 to 8");
    EXPECT_EQ(console.out, "") << "refusals go to standard error";
}

}  // namespace
}  // namespace zantir
