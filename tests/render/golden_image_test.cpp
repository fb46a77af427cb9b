#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/deep_lines.h"
#include "image/png_writer.h"
#include "render/band_memory.h"
#include "support/png_samples.h"
#include "support/render_scene.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Small images kept in tests/golden and compared byte for byte: any change to the tracing, the
// shading and lighting, the slice, the antialiasing, the band or the 16-bit PNG shows here. After a
// change that is meant to move the bytes, ZANTIR_UPDATE_GOLDEN=1 rewrites the files (and the change
// says why).
struct GoldenCase {
    const char* name;
    SceneParams params;
    std::uint64_t freeBytes;
};

std::string goldenPath(const std::string& name) {
    return std::string(ZANTIR_SOURCE_DIR) + "/tests/golden/" + name + ".tga";
}

SceneParams litScene(const std::string& outputFile) {
    SceneParams lit = smallScene(outputFile, 40, 30);
    lit.specular = {0.8, 20};
    lit.specularColor = Color{1.0f, 0.9f, 0.7f};
    lit.occlusion = {6, 1.5};
    return lit;
}

std::vector<GoldenCase> goldenCases(const TempDir& dir) {
    std::vector<GoldenCase> cases;
    SceneParams textured = smallScene(dir.path("texture.tga"), 40, 30);
    textured.textureFlag = 1;
    textured.textureFile = std::string(ZANTIR_SOURCE_DIR) + "/examples/marble.tga";
    cases.push_back({"texture", textured, kPlenty});

    SceneParams zoom = smallScene(dir.path("zoom.tga"), 40, 30);
    zoom.realWidth = 0.32;
    zoom.realHeight = 0.24;
    zoom.center = Vec3{0.3, 0.2, 0};
    cases.push_back({"zoom", zoom, kPlenty});

    SceneParams antialiased = smallScene(dir.path("antialias.tga"), 40, 30);
    antialiased.antialias = 3;
    cases.push_back({"antialias", antialiased, kPlenty});

    // Room for three rows of the band over the memory reserve: it restarts again and again.
    SceneParams band = smallScene(dir.path("band.tga"), 40, 30);
    cases.push_back({"band_restart", band, runMemoryBytes(40, 1, 30, 3)});

    // The lit terms: a coloured highlight and occlusion of the ambient term.
    cases.push_back({"light", litScene(dir.path("light.tga")), kPlenty});

    // Shadows, hard and soft, with a highlight where the light reaches.
    SceneParams hard = smallScene(dir.path("hard_shadows.tga"), 40, 30);
    hard.shadows = 1;
    hard.specular = {0.5, 9};
    cases.push_back({"hard_shadows", hard, kPlenty});
    SceneParams soft = smallScene(dir.path("soft_shadows.tga"), 40, 30);
    soft.shadows = 5;
    soft.specular = {0.8, 20};
    cases.push_back({"soft_shadows", soft, kPlenty});

    // The light on a texture, which takes its own mix of lit and ambient terms.
    SceneParams litTexture = litScene(dir.path("texture_light.tga"));
    litTexture.textureFlag = 1;
    litTexture.textureFile = textured.textureFile;
    litTexture.shadows = 5;
    cases.push_back({"texture_light", litTexture, kPlenty});

    // A slice tilted out of k = 0 and moved along its normal.
    SceneParams slice = smallScene(dir.path("slice.tga"), 40, 30);
    slice.sliceNormal = Quaternion{0.2, 0, 0.5, 1};
    slice.sliceOffset = 0.15;
    cases.push_back({"slice", slice, kPlenty});
    return cases;
}

// Beside the other test output, where they stay for a look: the image rendered and the
// difference of its pixels from the kept one, magnified (header bytes copied as they are).
std::string keepForALook(const std::string& name, const std::vector<unsigned char>& image,
                         const std::vector<unsigned char>& golden) {
    const std::string stem = ::testing::TempDir() + "golden_" + name;
    writeBytes(stem + ".rendered.tga", image);
    std::vector<unsigned char> difference = image;
    for (std::size_t i = 18; i < image.size() && i < golden.size(); ++i) {
        difference[i] =
            static_cast<unsigned char>(std::min(255, 16 * std::abs(image[i] - golden[i])));
    }
    writeBytes(stem + ".difference.tga", difference);
    return stem + ".rendered.tga and " + stem + ".difference.tga";
}

TEST(GoldenImage, RendersAreByteForByteTheKeptImages) {
    TempDir dir;
    const bool update = std::getenv("ZANTIR_UPDATE_GOLDEN") != nullptr;
    for (const GoldenCase& c : goldenCases(dir)) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> image = renderScene(c.params, 2, c.freeBytes).bytes;
        ASSERT_EQ(image.size(), 18u + 40 * 30 * 3);
        if (update) writeBytes(goldenPath(c.name), image);
        const std::vector<unsigned char> golden = readBytes(goldenPath(c.name));
        ASSERT_EQ(golden.size(), image.size()) << goldenPath(c.name);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < image.size(); ++i) differing += image[i] != golden[i];
        EXPECT_EQ(differing, 0u) << "bytes that differ from " << goldenPath(c.name) << "; see "
                                 << keepForALook(c.name, image, golden);
    }
}

// The 16-bit PNG of the lit scene, by its samples (the compressed bytes are libpng's and zlib's
// affair): the colour before it is rounded to 8 bits, and how its lines are kept and packed.
TEST(GoldenImage, TheSixteenBitPngIsTheKeptSamples) {
    TempDir dir;
    SceneParams lit = litScene(dir.path("light16.tga"));
    lit.pngFile = dir.path("light16.png");
    lit.pngBits = 16;
    renderScene(lit, 2);
    RecordingConsole console;
    ASSERT_TRUE(
        writePngFromTga(lit.outputFile, lit.pngFile, console, DeepLines::pathFor(lit.outputFile)))
        << console.out;
    const PngSamples png = readPngSamples(lit.pngFile);
    ASSERT_EQ(png.bits, 16);
    ASSERT_EQ(png.bytes.size(), 40u * 30 * 6);
    const std::string kept = std::string(ZANTIR_SOURCE_DIR) + "/tests/golden/light16.samples";
    if (std::getenv("ZANTIR_UPDATE_GOLDEN") != nullptr) writeBytes(kept, png.bytes);
    const std::vector<unsigned char> golden = readBytes(kept);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < png.bytes.size() && i < golden.size(); ++i) {
        differing += png.bytes[i] != golden[i];
    }
    EXPECT_EQ(golden.size(), png.bytes.size()) << kept;
    EXPECT_EQ(differing, 0u) << "samples that differ from " << kept;
}

TEST(GoldenImage, TheBandPinnedByTheEnvironmentRestartsAsAFullMemoryDoes) {
    TempDir dir;
    SceneParams band = smallScene(dir.path("pinned.tga"), 40, 30);
    ASSERT_EQ(setenv("ZANTIR_BAND_ROWS", "3", 1), 0);
    const std::vector<unsigned char> image = renderScene(band, 3, kPlenty).bytes;
    unsetenv("ZANTIR_BAND_ROWS");
    const std::vector<unsigned char> golden = readBytes(goldenPath("band_restart"));
    EXPECT_TRUE(image == golden) << keepForALook("pinned_band", image, golden);
}

}  // namespace
}  // namespace zantir
