#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/band_memory.h"
#include "support/render_scene.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Small images kept in tests/golden and compared byte for byte: any change to the tracing, the
// shading, the antialiasing or the band shows here. After a change that is meant to move the
// bytes, ZANTIR_UPDATE_GOLDEN=1 rewrites the files (and the change says why).
struct GoldenCase {
    const char* name;
    SceneParams params;
    std::uint64_t freeBytes;
};

std::string goldenPath(const std::string& name) {
    return std::string(ZANTIR_SOURCE_DIR) + "/tests/golden/" + name + ".tga";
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
