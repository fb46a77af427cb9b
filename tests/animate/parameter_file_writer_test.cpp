/*
 * Turns scenes into parameter file text, reads that text back with the program's own reader and
 * checks that nothing changed on the way. The text goes through a file in a temporary directory
 * into a second SceneParams that starts from the defaults. The two are compared by image
 * fingerprint, output names and view flags, and writing the second again must give the same text.
 */
#include "animate/parameter_file_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "render/image_fingerprint.h"
#include "scene/parameter_reader.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

SceneParams readBack(const std::string& text, const std::string& path) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before fopen opens it.
    std::ofstream(path) << text;
    SceneParams p;
    applyDefaults(p);
    std::FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(readParameterFile(f, p), 0) << text;
        std::fclose(f);
    }
    return p;
}

TEST(ParameterFileWriter, ReadsBackIntoTheSameParametersBitForBit) {
    TempDir dir;
    std::vector<std::pair<const char*, SceneParams>> cases;
    cases.push_back({"centre form", smallScene("out/a.tga")});
    SceneParams corners = smallScene("out/b.tga");
    corners.viewFlags = 1;  // the centre form is then not written, nor read back
    corners.realWidth = corners.realHeight = 0;
    corners.topRight = Vec3{1.6, 1.2, -0.0};
    corners.bottomLeft = Vec3{-1.6, -1.2, 1e-300};
    corners.pngFile = "out/b.png";
    corners.textureFlag = 1;
    corners.textureFile = dir.path("texture.tga");
    std::ofstream(corners.textureFile) << "texels";  // only hashed, never decoded
    // 0.1 + 0.2 is 0.30000000000000004, which needs 17 digits to come back, and 5e-324 is the
    // smallest positive double.
    corners.juliaConstant = Quaternion{0.1 + 0.2, -1.0 / 3, 5e-324, 1e30};
    corners.ambient = Color{0.1f, 1.0f / 3, -0.0f};
    corners.sliceNormal = Quaternion{0.5, -0.5, 0.5, std::sqrt(0.25)};
    corners.sliceOffset = -0.123456789012345678;
    corners.antialias = 3;
    cases.push_back({"corners, texture, odd values", corners});
    SceneParams bottomOnly = smallScene("c.tga");
    bottomOnly.backgroundTop = Color{};
    cases.push_back({"background", bottomOnly});

    // The fallbacks differ, 0 and 1, so two missing fingerprints fail the comparison instead of
    // passing as equal.
    for (const auto& [name, params] : cases) {
        SCOPED_TRACE(name);
        std::string text = writeParameterFile(params);
        SceneParams back = readBack(text, dir.path("back.par"));
        // The fingerprint holds every value that shapes the image, by its bits.
        EXPECT_EQ(imageFingerprint(back).value_or(0), imageFingerprint(params).value_or(1)) << text;
        EXPECT_EQ(back.outputFile, params.outputFile);
        EXPECT_EQ(back.pngFile, params.pngFile);
        EXPECT_EQ(back.viewFlags, params.viewFlags);
        EXPECT_EQ(writeParameterFile(back), text);
    }
}

}  // namespace
}  // namespace zantir
