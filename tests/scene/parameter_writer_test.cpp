/*
 * Checks that a scene written as parameter text reads back with the same values. The round-trip
 * cases start from the small scene, apply one change, write the text, parse it over the defaults
 * and compare the descriptions of both scenes. A second table holds scenes the format cannot
 * carry, for which the writer must return no text at all. The last test takes the same route
 * through a file on disk.
 */
#include "scene/parameter_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "scene/parameter_reader.h"
#include "support/case_name.h"
#include "support/parameter_files.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// A scene made from the small scene by `change`.
struct SceneCase {
    const char* name;
    void (*change)(SceneParams&);
};

// Values that a short decimal would round: a float just above a midpoint, subnormals, signed
// zero, the extremes of every type, and names of any length.
const SceneCase kWrittenScenes[] = {
    {"small scene", [](SceneParams&) {}},
    {"corner form with texture and PNG",
     [](SceneParams& p) {
         p.viewFlags = 1;
         p.topRight = Vec3{1.6, 1.2, 0.1};
         p.bottomLeft = Vec3{-1.6, -1.2, -0.0};
         // Values of the centre form are cleared, so that the scene holds the corner form alone.
         p.center = Vec3{};
         p.realWidth = 0;
         p.realHeight = 0;
         p.textureFlag = 1;
         p.textureFile = "maps/wood.tga";
         p.pngFile = "out/" + std::string(300, 'n') + ".png";
         p.antialias = 8;
     }},
    {"awkward numbers",
     [](SceneParams& p) {
         p.width = 32767;
         p.height = 1;
         p.realWidth = 4.9e-324;
         p.realHeight = -1e30;
         p.juliaConstant = Quaternion{0.1, -1.0 / 3, 2.2250738585072014e-308, 1e-300};
         p.nearSurface = std::nextafter(0.005, 1.0);
         p.nearQuality = std::numeric_limits<double>::infinity();
         p.maxIterations = -32768;
         // The first channel is 0.5 plus 2^-24, about 0.50000006: six significant digits would
         // print 0.5 and lose the difference.
         p.ambient = Color{std::nextafter(0.5f, 1.0f), 1e-45f, -0.0f};
         p.diffuse = Color{3.4028235e38f, 0.1f, 1.0f / 3};
         p.backgroundFlags = 2;
         p.backgroundTop = Color{};
         p.lightDirection = Vec3{-0.0, 1e300, -1e-5};
         // The largest double below 360; fifteen significant digits would print it as 360.
         p.yaw = 359.99999999999994;
         p.pitch = -std::numeric_limits<double>::infinity();
         p.roll = -0.0;
     }},
    {"nothing given but the size",
     [](SceneParams& p) {
         // The size is copied before p is overwritten; everything else comes from the defaults.
         SceneParams bare;
         applyDefaults(bare);
         bare.width = p.width;
         bare.height = p.height;
         p = bare;
     }},
};

class WrittenScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(WrittenScene, ReadsBackToTheBit) {
    SceneParams p = smallScene("out/image.tga");
    GetParam().change(p);
    const std::string text = parameterFileText(p);
    SceneParams back;
    // The defaults go in before parsing, so a field the text leaves out can still match a scene
    // that kept its default.
    applyDefaults(back);
    ASSERT_EQ(parseParameterText(text, back), 0) << text;
    EXPECT_EQ(describeParams(back), describeParams(p)) << text;
}

INSTANTIATE_TEST_SUITE_P(ParameterWriter, WrittenScene, ::testing::ValuesIn(kWrittenScenes),
                         NamedCase());

// Kept apart from the round-trip cases because a NaN compares unequal even to itself. Only being a
// NaN is checked, not its sign or payload.
TEST(ParameterWriter, ANaNReadsBackAsANaN) {
    SceneParams p = smallScene("out.tga");
    p.yaw = std::nan("");
    p.diffuse.g = -std::numeric_limits<float>::quiet_NaN();
    SceneParams back;
    applyDefaults(back);
    ASSERT_EQ(parseParameterText(parameterFileText(p), back), 0);
    EXPECT_TRUE(std::isnan(back.yaw));
    EXPECT_TRUE(std::isnan(back.diffuse.g));
}

// Each change spoils the small scene in one way. The name with a NUL is built with its length, 3,
// since the bare literal would end at the NUL and give just "a".
const SceneCase kUnwritableScenes[] = {
    {"a blank in a name", [](SceneParams& p) { p.outputFile = "my image.tga"; }},
    {"a NUL in a name", [](SceneParams& p) { p.pngFile = std::string("a\0b", 3); }},
    {"a texture flag without its name", [](SceneParams& p) { p.textureFlag = 1; }},
    {"a corner without the corner form", [](SceneParams& p) { p.topRight.x = 1; }},
    {"a background colour without its flag",
     [](SceneParams& p) {
         p.backgroundFlags = 0;
         p.backgroundTop.r = 0.5f;
     }},
    {"flag bits no keyword sets", [](SceneParams& p) { p.viewFlags = 6; }},
};

class UnwritableScene : public ::testing::TestWithParam<SceneCase> {};

TEST_P(UnwritableScene, IsRefused) {
    SceneParams p = smallScene("out.tga");
    GetParam().change(p);
    EXPECT_FALSE(parameterText(p).has_value());
}

// What no file can say.
INSTANTIATE_TEST_SUITE_P(ParameterWriter, UnwritableScene, ::testing::ValuesIn(kUnwritableScenes),
                         NamedCase());

TEST(ParameterWriter, WritesAFileTheReaderTakes) {
    TempDir dir;
    const SceneParams p = smallScene(dir.path("image.tga"));
    const std::string path = dir.path("scene.par");
    ASSERT_TRUE(writeParameterFile(path, p));
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    SceneParams back;
    applyDefaults(back);
    // EXPECT rather than ASSERT, which would return from the test here and leave the stream open.
    EXPECT_EQ(readParameterFile(file, back), 0);
    std::fclose(file);
    EXPECT_EQ(describeParams(back), describeParams(p));
    // Nothing creates the directory "missing", so the file cannot be opened and the writer must
    // report failure.
    EXPECT_FALSE(writeParameterFile(dir.path("missing/scene.par"), p));
}

}  // namespace
}  // namespace zantir
