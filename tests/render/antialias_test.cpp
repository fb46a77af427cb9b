#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/render_scene.h"
#include "support/scenes.h"

namespace zantir {
namespace {

// Renders the scene into its output file and returns the file.
std::vector<unsigned char> render(const SceneParams& params, int threads,
                                  std::uint64_t freeBytes = kPlenty, int maxBlockLines = 0) {
    return renderScene(params, threads, freeBytes, maxBlockLines).bytes;
}

// The pixels of a rendered TGA with what the plain render says about each of them.
class Image {
  public:
    Image(std::vector<unsigned char> tga, int width, int height)
        : bytes(std::move(tga)), width(width), height(height) {}

    const unsigned char* at(int x, int y) const {
        return &bytes[18 + (static_cast<std::size_t>(y) * width + x) * 3];
    }
    // The largest difference of a channel of pixel (x, y) from the other image.
    int difference(const Image& other, int x, int y) const {
        int most = 0;
        for (int i = 0; i < 3; ++i)
            most = std::max(most, std::abs(at(x, y)[i] - other.at(x, y)[i]));
        return most;
    }

    std::vector<unsigned char> bytes;
    int width;
    int height;
};

// Which pixels of a plain render are background: those that follow a change of the background
// colours.
std::vector<bool> missMask(const SceneParams& params) {
    SceneParams otherSky = params;
    otherSky.antialias = 1;
    otherSky.backgroundTop = Color{0.9f, 0.1f, 0.4f};
    otherSky.backgroundBottom = Color{0.2f, 0.9f, 0.1f};
    SceneParams plain = otherSky;
    plain.backgroundTop = params.backgroundTop;
    plain.backgroundBottom = params.backgroundBottom;
    Image a(render(plain, 2), params.width, params.height);
    Image b(render(otherSky, 2), params.width, params.height);
    std::vector<bool> miss(static_cast<std::size_t>(params.width) * params.height);
    for (int y = 0; y < params.height; ++y) {
        for (int x = 0; x < params.width; ++x)
            miss[y * params.width + x] = a.difference(b, x, y) > 0;
    }
    return miss;
}

// Whether the pixel and its eight neighbours in the plain render are not all hits or all misses.
bool onSilhouette(const std::vector<bool>& miss, int width, int height, int x, int y) {
    const bool self = miss[y * width + x];
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            if (miss[ny * width + nx] != self) return true;
        }
    }
    return false;
}

// What a 2 x 2 render changes against the plain one, by the pixel's place in the plain render.
struct Changes {
    int silhouette = 0;         // pixels with hits and misses around them
    int silhouetteChanged = 0;  // of those, the ones that changed by more than 2
    int elsewhereChanged = 0;   // pixels away from the silhouette changed by more than 2
    int backgroundChanged = 0;  // background away from the silhouette changed by more than 1
};

Changes changesOfTwoByTwo(const SceneParams& params) {
    const std::vector<bool> miss = missMask(params);
    SceneParams aa = params;
    aa.antialias = 2;
    const Image one(render(params, 2), params.width, params.height);
    const Image two(render(aa, 2), params.width, params.height);
    Changes changes;
    for (int y = 0; y < params.height; ++y) {
        for (int x = 0; x < params.width; ++x) {
            const int d = two.difference(one, x, y);
            if (onSilhouette(miss, params.width, params.height, x, y)) {
                ++changes.silhouette;
                changes.silhouetteChanged += d > 2;
            } else {
                changes.elsewhereChanged += d > 2;
                changes.backgroundChanged += miss[y * params.width + x] && d > 1;
            }
        }
    }
    return changes;
}

TEST(Antialias, TwoByTwoSmoothsTheSilhouetteOfTheBall) {
    TempDir dir;
    SceneParams ball = smallScene(dir.path("ball.tga"), 64, 48);
    ball.juliaConstant = Quaternion{};  // the unit ball: smooth inside, sharp at its edge
    ball.nearSurface = 0.0005;
    const Changes changes = changesOfTwoByTwo(ball);
    EXPECT_GT(changes.silhouetteChanged, changes.silhouette / 5) << "the edge is smoothed";
    EXPECT_EQ(changes.elsewhereChanged, 0) << "inside and outside the ball nothing changes";
}

TEST(Antialias, TheRaysOfAPixelAreCentredOnItsPoint) {
    // The ball lit along the view axis is mirror symmetric about the middle column, pixel W/2,
    // and so stays its antialiased image only when each pixel's rays are centred on its point.
    TempDir dir;
    SceneParams ball = smallScene(dir.path("ball.tga"), 32, 12);
    ball.juliaConstant = Quaternion{};
    ball.nearSurface = 0.0005;
    ball.yaw = ball.pitch = 0;
    ball.lightDirection = Vec3{0, 0, -1};
    for (int n : {2, 3}) {
        ball.antialias = static_cast<std::int16_t>(n);
        const Image image(render(ball, 2), ball.width, ball.height);
        for (int y = 0; y < ball.height; ++y) {
            for (int x = 1; x < ball.width; ++x) {
                const unsigned char* a = image.at(x, y);
                const unsigned char* b = image.at(ball.width - x, y);
                for (int i = 0; i < 3; ++i) {
                    ASSERT_LE(std::abs(a[i] - b[i]), 1) << n << " rays, " << x << "," << y;
                }
            }
        }
    }
}

TEST(Antialias, TwoByTwoKeepsTheBackgroundAwayFromTheSurface) {
    // The Julia surface is finely detailed, so its shading changes everywhere; the sky must not.
    TempDir dir;
    SceneParams julia = smallScene(dir.path("julia.tga"), 96, 72);
    const Changes changes = changesOfTwoByTwo(julia);
    EXPECT_GT(changes.silhouetteChanged, changes.silhouette / 5);
    EXPECT_EQ(changes.backgroundChanged, 0);
}

TEST(Antialias, TheBackgroundGradientIsTheSameAtEveryRayCount) {
    TempDir dir;
    SceneParams sky = smallScene(dir.path("sky.tga"), 5, 40);
    sky.center = Vec3{40, 40, 0};                 // nothing of the set in view
    sky.backgroundTop = Color{1.0f, 0.0f, 0.3f};  // the full range, so every row has its own shade
    sky.backgroundBottom = Color{0.0f, 1.0f, 0.7f};
    const Image plain(render(sky, kReference), sky.width, sky.height);
    for (int n : {2, 3, 8}) {
        SceneParams aa = sky;
        aa.antialias = static_cast<std::int16_t>(n);
        const Image image(render(aa, 2), sky.width, sky.height);
        for (int y = 0; y < sky.height; ++y) {
            for (int x = 0; x < sky.width; ++x) {
                ASSERT_LE(image.difference(plain, x, y), 1)
                    << n << " rays, pixel " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace zantir
