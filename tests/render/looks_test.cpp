// Orbit colour, sky light, fog and gamma against what the unit ball (c = 0) must look like,
// and the renderer's promises kept with each: the default bytes when it adds nothing, and the
// same bytes for every thread count and block size.

#include "render/looks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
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

// The unit ball seen straight on, 41 x 41 pixels over 2.4 x 2.4 units, with no light.
SceneParams ball(const std::string& output) {
    SceneParams p = smallScene(output, 41, 41);
    p.juliaConstant = Quaternion{};
    p.yaw = p.pitch = 0;
    p.realWidth = p.realHeight = 2.4;
    p.nearSurface = 0.0005;
    p.lightDirection = Vec3{};
    return p;
}

// The view-plane point of pixel (x, y) of a ball() image: y up, the centre pixel at 0.
struct PlanePoint {
    double x, y;
};
PlanePoint planePoint(const SceneParams& p, int x, int y) {
    const double spacing = p.realWidth / p.width;
    return PlanePoint{(x - (p.width - 1) / 2.0) * spacing, ((p.height - 1) / 2.0 - y) * spacing};
}

// Channel c (0 red, 1 green, 2 blue) of pixel (x, y) of a TGA, which stores blue, green, red.
int channel(const std::vector<unsigned char>& tga, const SceneParams& p, int x, int y, int c) {
    return tga[kHeader + (static_cast<std::size_t>(y) * p.width + x) * 3 + (2 - c)];
}

float part(const Color& colour, int c) {
    return c == 0 ? colour.r : c == 1 ? colour.g : colour.b;
}

// Runs `check(x, y, z)` for every pixel of the ball whose ray meets the sphere well inside its
// rim (z the depth of the surface there), and counts them.
int forEachInside(const SceneParams& p, const std::function<void(int, int, double)>& check) {
    int count = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const PlanePoint q = planePoint(p, x, y);
            const double across = q.x * q.x + q.y * q.y;
            if (across > 0.8) continue;
            check(x, y, std::sqrt(1 - across));
            ++count;
        }
    }
    return count;
}

TEST(Looks, FogBlendsByTheDistanceToTheSphere) {
    // The ray of a parallel camera travels from the front of the view (depth 2.5) to the
    // sphere's depth sqrt(1 - x^2 - y^2), or the whole 5 units to the back for a miss.
    TempDir dir;
    SceneParams clear = ball(dir.path("clear.tga"));
    clear.lightDirection = Vec3{0, 0, -1};
    SceneParams foggy = clear;
    foggy.outputFile = dir.path("foggy.tga");
    const Color fog{0.8f, 0.6f, 0.9f};
    const double density = 0.4;
    foggy.fog = Quaternion{density, fog.r, fog.g, fog.b};
    const std::vector<unsigned char> a = render(clear, 2);
    const std::vector<unsigned char> b = render(foggy, 2);
    auto expectBlend = [&](int x, int y, double distance) {
        const double kept = std::exp(-density * distance);
        for (int c = 0; c < 3; ++c) {
            const double expected =
                kept * channel(a, clear, x, y, c) + (1 - kept) * 255 * part(fog, c);
            EXPECT_NEAR(channel(b, foggy, x, y, c), expected, 1.5) << x << "," << y << " " << c;
        }
    };
    EXPECT_GT(forEachInside(clear, [&](int x, int y, double z) { expectBlend(x, y, 2.5 - z); }),
              600);
    for (int x : {0, 2, 38, 40}) expectBlend(x, 0, 5.0);
}

TEST(Looks, TheSkyLightFollowsTheNormalsAngleToUp) {
    // With no main light a point of the sphere is ambient + s (1 + n.y) / 2 sky x diffuse, and
    // on the unit sphere the normal is the point itself.
    TempDir dir;
    SceneParams p = ball(dir.path("sky.tga"));
    p.ambient = Color{0.1f, 0.05f, 0.2f};
    p.diffuse = Color{0.8f, 0.6f, 0.4f};
    const Color sky{0.5f, 0.75f, 1.0f};
    const double strength = 0.9;
    p.skyLight = Quaternion{strength, sky.r, sky.g, sky.b};
    const std::vector<unsigned char> tga = render(p, 2);
    forEachInside(p, [&](int x, int y, double) {
        const double up = (1 + planePoint(p, x, y).y) / 2;
        for (int c = 0; c < 3; ++c) {
            const double expected =
                255 * (part(p.ambient, c) + strength * up * part(sky, c) * part(p.diffuse, c));
            EXPECT_NEAR(channel(tga, p, x, y, c), expected, 1.5) << x << "," << y << " " << c;
        }
    });
}

TEST(Looks, WithASkyLightOcclusionAndShadowsNeverDarkenBelowTheAmbientColour) {
    // The ambient-only image has the ambient colour wherever a ray hits; every light adds to it.
    // Without a sky light the same occlusion darkens the ambient term itself.
    TempDir dir;
    SceneParams ambientOnly = smallScene(dir.path("ambient.tga"));
    ambientOnly.lightDirection = Vec3{};
    SceneParams lit = smallScene(dir.path("lit.tga"));
    lit.occlusion = Real2{8, 64};
    lit.shadows = 1;
    lit.skyLight = Quaternion{0.6, 0.7, 0.8, 1.0};
    SceneParams skyless = lit;
    skyless.outputFile = dir.path("skyless.tga");
    skyless.skyLight = Quaternion{};
    const std::vector<unsigned char> floor = render(ambientOnly, 2);
    const std::vector<unsigned char> withSky = render(lit, 2);
    const std::vector<unsigned char> withoutSky = render(skyless, 2);
    int darker = 0;
    for (std::size_t i = kHeader; i < floor.size(); ++i) {
        EXPECT_GE(withSky[i], floor[i]) << "byte " << i;
        darker += withoutSky[i] < floor[i];
    }
    EXPECT_GT(darker, 20);
}

TEST(Looks, GammaEncodesEveryChannelWithItsPower) {
    TempDir dir;
    SceneParams linear = smallScene(dir.path("linear.tga"));
    SceneParams encoded = linear;
    encoded.outputFile = dir.path("encoded.tga");
    encoded.gamma = 2.2;
    const std::vector<unsigned char> a = render(linear, 2);
    const std::vector<unsigned char> b = render(encoded, 2);
    auto encode = [](double byte) {
        return 255 * std::pow(std::clamp(byte, 0.0, 255.0) / 255, 1 / 2.2);
    };
    for (std::size_t i = kHeader; i < a.size(); ++i) {
        // The linear byte stands for anything within half a step of it.
        EXPECT_GE(b[i], std::floor(encode(a[i] - 0.5)) - 1) << "byte " << i;
        EXPECT_LE(b[i], std::ceil(encode(a[i] + 0.5)) + 1) << "byte " << i;
    }
}

TEST(Looks, TheOrbitTrapColoursTheBallByItsRadius) {
    // With c = 0 the orbit of a point of modulus r > 1 only grows, so its trap is r itself,
    // within the refinement of the unit sphere: with mix 1 the surface takes the palette's
    // colour at 1, its first stop, lit from the viewer by n.z, the depth on the unit sphere.
    TempDir dir;
    SceneParams p = ball(dir.path("trap.tga"));
    p.lightDirection = Vec3{0, 0, -1};
    p.ambient = Color{};
    p.orbitColoring = Real2{1, 1};
    p.palette = {{{0.2f, 0.9f, 0.4f}, {0.9f, 0.2f, 0.1f}, {0.1f, 0.1f, 0.9f}, {0.5f, 0.5f, 0.5f}}};
    const std::vector<unsigned char> tga = render(p, 2);
    forEachInside(p, [&](int x, int y, double z) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(channel(tga, p, x, y, c), 255 * z * part(p.palette[0], c), 2.0)
                << x << "," << y << " " << c;
        }
    });
}

TEST(Looks, OptionsThatAddNothingGiveTheDefaultBytes) {
    TempDir dir;
    const SceneParams base = smallScene(dir.path("base.tga"));
    const std::vector<unsigned char> plain = render(base, 2);
    const std::vector<std::pair<const char*, std::function<void(SceneParams&)>>> cases = {
        {"fog of density 0",
         [](SceneParams& p) {
             p.fog = Quaternion{0, 1, 0, 0};
         }},
        {"sky of strength 0",
         [](SceneParams& p) {
             p.skyLight = Quaternion{0, 1, 1, 1};
         }},
        {"orbit trap mixed 0",
         [](SceneParams& p) {
             p.orbitColoring = Real2{1, 0};
         }},
        {"orbit mode 0 mixed 1",
         [](SceneParams& p) {
             p.orbitColoring = Real2{0, 1};
         }},
        {"gamma 1 with another palette",
         [](SceneParams& p) {
             p.palette[1] = Color{1, 1, 1};
         }},
    };
    for (const auto& [what, change] : cases) {
        SceneParams p = base;
        change(p);
        EXPECT_TRUE(render(p, 2) == plain) << what;
    }
}

TEST(Looks, EveryOptionGivesTheSameBytesForEveryThreadCountAndBlockSize) {
    TempDir dir;
    const std::string texture = writeTexture(dir);
    const std::vector<std::pair<const char*, std::function<void(SceneParams&)>>> cases = {
        {"orbit trap",
         [](SceneParams& p) {
             p.orbitColoring = Real2{1, 0.7};
         }},
        {"escape count on a texture",
         [&](SceneParams& p) {
             p.orbitColoring = Real2{2, 0.5};
             p.textureFlag = 1;
             p.textureFile = texture;
         }},
        {"sky with occlusion and shadows",
         [](SceneParams& p) {
             p.skyLight = Quaternion{0.5, 0.6, 0.7, 1};
             p.occlusion = Real2{4, 1};
             p.shadows = 3;
         }},
        {"fog and gamma",
         [](SceneParams& p) {
             p.fog = Quaternion{0.3, 0.7, 0.7, 0.8};
             p.gamma = 2.2;
         }},
    };
    for (const auto& [what, change] : cases) {
        for (int n : {1, 2}) {
            SCOPED_TRACE(std::string(what) + ", " + std::to_string(n) + " rays a side");
            SceneParams p = smallScene(dir.path("looks.tga"), 32, 24);
            p.antialias = static_cast<std::int16_t>(n);
            change(p);
            const std::vector<unsigned char> reference = render(p, kReference);
            ASSERT_EQ(reference.size(), kHeader + 32 * 24 * 3);
            const std::pair<int, int> runs[] = {{1, 0}, {2, 3}, {8, 5}};  // threads, block lines
            for (const auto& [threads, blockLines] : runs) {
                EXPECT_TRUE(render(p, threads, blockLines) == reference)
                    << threads << " threads, blocks of " << blockLines;
            }
        }
    }
}

}  // namespace
}  // namespace zantir
