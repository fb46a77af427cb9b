// Highlights, shadows and occlusion change the image where they should and nowhere else, and
// keep the renderer's promises: the same bytes for every thread count and block size.

#include "render/lighting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/render_scene.h"
#include "support/scenes.h"

namespace zantir {
namespace {

constexpr std::size_t kHeader = 18;

std::vector<unsigned char> render(const SceneParams& params, int threads, int blockLines = 0) {
    return renderScene(params, threads, kPlenty, blockLines).bytes;
}

// The brightness of pixel i (blue + green + red) of a TGA.
int brightness(const std::vector<unsigned char>& tga, std::size_t i) {
    const unsigned char* p = &tga[kHeader + i * 3];
    return p[0] + p[1] + p[2];
}

// The unit ball (c = 0) seen straight on, lit along `light`, with a highlight.
SceneParams shinyBall(const std::string& output, const Vec3& light) {
    SceneParams p = smallScene(output, 41, 41);
    p.juliaConstant = Quaternion{};
    p.yaw = p.pitch = 0;
    p.realWidth = p.realHeight = 2.4;
    p.nearSurface = 0.0005;
    p.lightDirection = light;
    p.specular = Real2{1, 40};
    return p;
}

// The column of the pixel that the highlight brightens most on the ball's middle row.
int highlightColumn(const SceneParams& shiny) {
    SceneParams dull = shiny;
    dull.specular = Real2{};
    const std::vector<unsigned char> a = render(shiny, 2);
    const std::vector<unsigned char> b = render(dull, 2);
    const int row = shiny.height / 2;
    int best = -1, most = 0;
    for (int x = 0; x < shiny.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(row) * shiny.width + x;
        const int gain = brightness(a, i) - brightness(b, i);
        EXPECT_GE(gain, 0) << "column " << x;
        if (gain > most) most = gain, best = x;
    }
    return best;
}

TEST(Lighting, TheHighlightSitsWhereTheReflectionPointsAtTheViewer) {
    // On the unit ball the light reflects toward the viewer where the normal halves the angle
    // between the way to the light and the view axis: at the centre for a light from the
    // viewer, at sin(22.5 degrees) of the radius for one at 45 degrees.
    TempDir dir;
    struct Case {
        const char* what;
        Vec3 light;
        double ballX;  // where the highlight lies, in units of the radius
    };
    const Case cases[] = {
        {"light from the viewer", Vec3{0, 0, -1}, 0.0},
        {"light from the right at 45 degrees", Vec3{-1, 0, -1}, 0.38268343236},
        {"light from the left at 45 degrees", Vec3{1, 0, -1}, -0.38268343236},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SceneParams shiny = shinyBall(dir.path("ball.tga"), c.light);
        const double pixelsPerUnit = shiny.width / shiny.realWidth;
        const double expected = (shiny.width - 1) / 2.0 + c.ballX * pixelsPerUnit;
        EXPECT_NEAR(highlightColumn(shiny), expected, 1.0);
    }
}

TEST(Lighting, ShadowsOnlyDarkenAndDoDarkenSomething) {
    TempDir dir;
    SceneParams plain = smallScene(dir.path("plain.tga"));
    SceneParams textured = plain;
    textured.textureFlag = 1;
    textured.textureFile = writeTexture(dir);
    for (const SceneParams* base : {&plain, &textured}) {
        const std::vector<unsigned char> lit = render(*base, 2);
        for (double s : {1.0, 4.0}) {
            SCOPED_TRACE((base->textureFlag ? "texture, SHADOWS " : "SHADOWS ") +
                         std::to_string(s));
            SceneParams shadowed = *base;
            shadowed.shadows = s;
            const std::vector<unsigned char> dark = render(shadowed, 2);
            ASSERT_EQ(dark.size(), lit.size());
            int darker = 0;
            for (std::size_t i = kHeader; i < lit.size(); ++i) {
                ASSERT_LE(dark[i], lit[i]) << "byte " << i;
                darker += dark[i] < lit[i];
            }
            EXPECT_GT(darker, 20);
        }
    }
}

TEST(Lighting, OcclusionDarkensTheSurfaceAndLeavesTheBackgroundAlone) {
    TempDir dir;
    SceneParams open = smallScene(dir.path("open.tga"));
    open.ambient = Color{0.4f, 0.3f, 0.5f};
    SceneParams occluded = open;
    occluded.occlusion = Real2{8, 2};
    // The background is where another sky changes the pixel.
    SceneParams otherSky = open;
    otherSky.backgroundTop = Color{0.9f, 0.1f, 0.4f};
    const std::vector<unsigned char> a = render(open, 2);
    const std::vector<unsigned char> b = render(occluded, 2);
    const std::vector<unsigned char> sky = render(otherSky, 2);
    int darker = 0, background = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(open.width) * open.height; ++i) {
        const bool miss = brightness(sky, i) != brightness(a, i);
        background += miss;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t at = kHeader + i * 3 + c;
            if (miss) {
                ASSERT_EQ(b[at], a[at]) << "background pixel " << i;
            } else {
                ASSERT_LE(b[at], a[at]) << "surface pixel " << i;
                darker += b[at] < a[at];
            }
        }
    }
    EXPECT_GT(background, 100);
    EXPECT_GT(darker, 20);
}

TEST(Lighting, OptionsThatAddNothingGiveTheDefaultBytes) {
    // A strength of 0 turns the effect on and adds nothing: shading through the lit path must
    // then agree with the default one to the bit.
    TempDir dir;
    const SceneParams base = smallScene(dir.path("base.tga"));
    const std::vector<unsigned char> plain = render(base, 2);
    SceneParams noOcclusion = base;
    noOcclusion.occlusion = Real2{6, 0};
    EXPECT_TRUE(render(noOcclusion, 2) == plain);
    SceneParams blackHighlight = base;
    blackHighlight.specular = Real2{1, 8};
    blackHighlight.specularColor = Color{0, 0, 0};
    EXPECT_TRUE(render(blackHighlight, 2) == plain);
}

TEST(Lighting, EveryOptionGivesTheSameBytesForEveryThreadCountAndBlockSize) {
    TempDir dir;
    const std::string texture = writeTexture(dir);
    struct Case {
        const char* what;
        Real2 specular;
        double shadows;
        Real2 occlusion;
        bool textured;
    };
    const Case cases[] = {
        {"highlight", {0.8, 20}, 0, {}, false},
        {"hard shadows", {}, 1, {}, false},
        {"soft shadows and highlight", {0.5, 9}, 6, {}, false},
        {"occlusion", {}, 0, {6, 1.5}, false},
        {"everything with a texture", {0.5, 9}, 3, {4, 1}, true},
    };
    for (const Case& c : cases) {
        for (int n : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " rays a side");
            SceneParams p = smallScene(dir.path("lit.tga"), 32, 24);
            p.specular = c.specular;
            p.shadows = c.shadows;
            p.occlusion = c.occlusion;
            p.antialias = static_cast<std::int16_t>(n);
            if (c.textured) {
                p.textureFlag = 1;
                p.textureFile = texture;
            }
            const std::vector<unsigned char> reference = render(p, kReference);
            ASSERT_EQ(reference.size(), kHeader + 32 * 24 * 3);
            const std::pair<int, int> runs[] = {{1, 0}, {3, 1}, {8, 5}};  // threads, block lines
            for (const auto& [threads, blockLines] : runs) {
                EXPECT_TRUE(render(p, threads, blockLines) == reference)
                    << threads << " threads, blocks of " << blockLines;
            }
        }
    }
}

TEST(Lighting, WholePowerIsExactForSmallCases) {
    struct Case {
        double x;
        int n;
        double expected;
    };
    const Case cases[] = {{0.5, 0, 1.0},     {0.0, 0, 1.0},       {0.0, 3, 0.0},
                          {0.5, 1, 0.5},     {3.0, 5, 243.0},     {0.5, 10, 1.0 / 1024},
                          {1.0, 10000, 1.0}, {1e-200, 10000, 0.0}};
    for (const Case& c : cases) EXPECT_EQ(wholePower(c.x, c.n), c.expected) << c.x << "^" << c.n;
}

}  // namespace
}  // namespace zantir
