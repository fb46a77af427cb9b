// The perspective camera against the analytic sphere (c = 0 makes the set the unit ball), and
// the renderer's promises kept with it: the same bytes for every thread count and block size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "geometry/frame_change.h"
#include "render/camera.h"
#include "render/pixel_tracer.h"
#include "support/render_scene.h"
#include "support/scenes.h"

namespace zantir {
namespace {

constexpr std::size_t kHeader = 18;

// The unit ball seen straight on through a 40 degree lens, 61 x 61 pixels over a 2.4-unit
// window: red where a ray hits, blue where it misses.
SceneParams ballThroughLens(const std::string& output) {
    SceneParams p = smallScene(output, 61, 61);
    p.juliaConstant = Quaternion{};
    p.yaw = p.pitch = 0;
    p.realWidth = p.realHeight = 2.4;
    p.nearSurface = 0.0005;
    p.lightDirection = Vec3{};
    p.ambient = Color{1, 0, 0};
    p.backgroundTop = p.backgroundBottom = Color{0, 0, 1};
    p.perspective = 40;
    return p;
}

// The ray of pixel (x, y) from the eye, which stands at (0, 0, D) with D = 1.2 / tan(20 deg).
struct AnalyticRay {
    Vec3 eye, direction;
};
AnalyticRay analyticRay(const SceneParams& p, int x, int y) {
    const double spacing = p.realWidth / p.width;
    const double eyeDistance =
        p.realWidth / 2 / std::tan(p.perspective / 2 * std::numbers::pi / 180);
    const Vec3 eye{0, 0, eyeDistance};
    const Vec3 window{(x - (p.width - 1) / 2.0) * spacing, ((p.height - 1) / 2.0 - y) * spacing, 0};
    return AnalyticRay{eye, normalised(Vec3{window.x, window.y, -eyeDistance})};
}

// How far the ray passes from the sphere's centre.
double missDistance(const AnalyticRay& ray) {
    const double along = -dot(ray.eye, ray.direction);
    return std::sqrt(dot(ray.eye, ray.eye) - along * along);
}

TEST(Perspective, TheSilhouetteIsTheSpheresProjection) {
    TempDir dir;
    const SceneParams p = ballThroughLens(dir.path("ball.tga"));
    const std::vector<unsigned char> tga = renderScene(p, 2).bytes;
    ASSERT_EQ(tga.size(), kHeader + 61 * 61 * 3);
    int compared = 0, parallelWouldHit = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double passes = missDistance(analyticRay(p, x, y));
            if (std::fabs(passes - 1) < 0.02) continue;  // the rim
            const unsigned char* pixel = &tga[kHeader + (static_cast<std::size_t>(y) * 61 + x) * 3];
            const bool red = pixel[2] == 255 && pixel[0] == 0;
            EXPECT_EQ(red, passes < 1) << x << "," << y;
            ++compared;
            // A parallel ray would hit where the pixel's own window point lies in the disc.
            const double spacing = p.realWidth / p.width;
            const double wx = (x - 30) * spacing, wy = (30 - y) * spacing;
            parallelWouldHit += (wx * wx + wy * wy < 1) != (passes < 1);
        }
    }
    EXPECT_GT(compared, 3000);
    EXPECT_GT(parallelWouldHit, 100);  // the lens shows the sphere smaller than its shadow
}

TEST(Perspective, TheDistanceOfAHitIsTheRaySphereDistance) {
    TempDir dir;
    const SceneParams p = ballThroughLens(dir.path("ball.tga"));
    FakePlatform fake;
    Platform platform = fake.platform();
    RenderContext context;
    ASSERT_EQ(setupScene(p, context, platform), 1) << fake.console.out;
    int hits = 0;
    for (int y = 0; y < p.height; y += 3) {
        for (int x = 0; x < p.width; x += 3) {
            const AnalyticRay ray = analyticRay(p, x, y);
            const double passes = missDistance(ray);
            if (passes > 0.95) continue;
            const double along = -dot(ray.eye, ray.direction);
            const double expected = along - std::sqrt(1 - passes * passes);
            const PixelTrace trace =
                tracePixel(context, *context.sweep, context.gridMapping(), x, y, StopRequest());
            ASSERT_TRUE(trace.hit) << x << "," << y;
            // The surface counts as reached within nearSurface, where the estimate of the ball,
            // about (r - 1) / 2, is 0.0005.
            EXPECT_NEAR(trace.distance, expected, 0.004) << x << "," << y;
            ++hits;
        }
    }
    EXPECT_GT(hits, 150);
}

TEST(Perspective, AFocusedLensKeepsThePlaneOfFocusAndBlursTheRest) {
    // Focused on the sphere's nearest point, every lens ray of the centre pixel meets there;
    // focused far behind, the silhouette's edge spreads over more pixels.
    TempDir dir;
    SceneParams pinhole = ballThroughLens(dir.path("pinhole.tga"));
    pinhole.antialias = 4;
    pinhole.lightDirection = Vec3{0, 0, -1};
    pinhole.diffuse = Color{0, 1, 0};
    SceneParams near = pinhole;
    near.outputFile = dir.path("near.tga");
    const double eyeDistance = 1.2 / std::tan(20 * std::numbers::pi / 180);
    near.depthOfField = Real2{0.2, eyeDistance - 1};
    SceneParams far = near;
    far.outputFile = dir.path("far.tga");
    far.depthOfField = Real2{0.2, eyeDistance + 3};
    const std::vector<unsigned char> a = renderScene(pinhole, 2).bytes;
    const std::vector<unsigned char> b = renderScene(near, 2).bytes;
    const std::vector<unsigned char> c = renderScene(far, 2).bytes;
    const std::size_t centre = kHeader + (30 * 61 + 30) * 3;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[centre + k], a[centre + k], 1);
    auto mixedPixels = [](const std::vector<unsigned char>& tga) {
        int mixed = 0;
        for (std::size_t i = kHeader; i < tga.size(); i += 3) {
            mixed += tga[i] > 8 && tga[i] < 247;  // blue neither all background nor none
        }
        return mixed;
    };
    EXPECT_GT(mixedPixels(c), mixedPixels(a) + 60);
}

TEST(Perspective, TheSameBytesForEveryThreadCountAndBlockSize) {
    TempDir dir;
    struct Case {
        const char* what;
        double fov;
        Real2 lens;
        int antialias;
    };
    const Case cases[] = {{"narrow", 20, {}, 1},
                          {"wide, 2 x 2 rays", 90, {}, 2},
                          {"with a lens, 3 x 3 rays", 50, {0.1, 4}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneParams p = smallScene(dir.path("lens.tga"), 32, 24);
        p.perspective = c.fov;
        p.depthOfField = c.lens;
        p.antialias = static_cast<std::int16_t>(c.antialias);
        p.shadows = 2;
        p.fog = Quaternion{0.2, 0.5, 0.5, 0.6};
        const std::vector<unsigned char> reference = renderScene(p, kReference).bytes;
        ASSERT_EQ(reference.size(), kHeader + 32 * 24 * 3);
        const std::pair<int, int> runs[] = {{1, 0}, {2, 3}, {8, 5}};  // threads, block lines
        for (const auto& [threads, blockLines] : runs) {
            EXPECT_TRUE(renderScene(p, threads, kPlenty, blockLines).bytes == reference)
                << threads << " threads, blocks of " << blockLines;
        }
    }
}

}  // namespace
}  // namespace zantir
