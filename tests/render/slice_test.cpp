// Slices of quaternion space other than k = 0, checked pixel by pixel against computations
// that share nothing with the renderer but the estimator: the unit sphere of c = 0, whose slices
// are balls known in closed form, and a Julia set marched in tiny fixed steps through a slice
// frame built from two reflections.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fractal/distance_estimate.h"
#include "render/pixel_tracer.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

constexpr double kBailout = 10000.0;

struct Slice {
    const char* name;
    Quaternion normal;
    double offset;
};

struct Traced {
    bool hit;
    double depth;
    Vec3 view;  // the view-plane point of the pixel
};

// Traces single pixels of a scene set up afresh, each ray starting at the front.
class SliceScene {
  public:
    explicit SliceScene(const SceneParams& params) {
        Platform platform = fake.platform();
        EXPECT_EQ(setupScene(params, context, platform), 1) << fake.console.out;
    }
    Traced trace(int column, int row) {
        PixelTrace t =
            tracePixel(context, *context.sweep, context.gridMapping(), column, row, stop);
        Vec3 view =
            context.screen->inverse(Vec3{static_cast<double>(column), static_cast<double>(row), 0});
        return Traced{t.hit, t.depth, view};
    }
    FakePlatform fake;
    RenderContext context;
    StopRequest stop;
};

SceneParams sliced(const std::string& output, const Slice& slice) {
    SceneParams p = smallScene(output);
    p.sliceNormal = slice.normal;
    p.sliceOffset = slice.offset;
    p.nearSurface = 0.002;
    return p;
}

const int kPixels[][2] = {{24, 18}, {20, 15}, {30, 20}, {14, 18}, {24, 8},
                          {33, 26}, {5, 5},   {40, 30}, {24, 30}, {10, 25}};

TEST(Slice, OfTheUnitSphereIsTheBallOfItsOffset) {
    // For c = 0 the estimate is |q| ln|q| / 2 exactly, so the surface lies where |q| is about
    // 1 + 2 nearSurface; a slice at offset w shows the ball of radius sqrt(|q|² - w²) about the
    // origin, whatever the normal.
    const Slice slices[] = {
        {"offset", {0, 0, 0, 1}, 0.6},
        {"tilted", {1, 2, -3, 4}, 0.5},
        {"opposite", {0, 0, 0, -1}, -0.3},
        {"real axis", {2, 0, 0, 0}, 0.8},
    };
    TempDir dir;
    for (const Slice& slice : slices) {
        SCOPED_TRACE(slice.name);
        SceneParams p = sliced(dir.path("sphere.tga"), slice);
        p.juliaConstant = Quaternion{};
        p.yaw = p.pitch = 0;
        SliceScene scene(p);
        const double surface = 1 + 2 * p.nearSurface;
        int hits = 0;
        for (const auto& [column, row] : kPixels) {
            SCOPED_TRACE(::testing::Message() << "pixel " << column << "," << row);
            Traced t = scene.trace(column, row);
            double across = t.view.x * t.view.x + t.view.y * t.view.y + slice.offset * slice.offset;
            double depthSquared = surface * surface - across;
            if (std::fabs(depthSquared) < 0.05) continue;  // a grazing ray: either may be right
            ASSERT_EQ(t.hit, depthSquared > 0);
            if (!t.hit) continue;
            ++hits;
            EXPECT_NEAR(t.depth, std::sqrt(depthSquared), 0.01);
        }
        EXPECT_GE(hits, 2);
    }
}

double dot4(const Quaternion& a, const Quaternion& b) {
    return a.r * b.r + a.i * b.i + a.j * b.j + a.k * b.k;
}

Quaternion reflect(const Quaternion& v, const Quaternion& a) {
    double f = 2 * dot4(v, a) / dot4(a, a);
    return Quaternion{v.r - f * a.r, v.i - f * a.i, v.j - f * a.j, v.k - f * a.k};
}

// The image of axis v under the smallest rotation of k onto the unit normal n.
Quaternion turned(const Quaternion& v, const Quaternion& n) {
    return reflect(reflect(v, Quaternion{n.r, n.i, n.j, n.k + 1}), n);
}

TEST(Slice, OfAJuliaSetMatchesAFineMarchThroughTheSlice) {
    const Slice slices[] = {
        {"offset", {0, 0, 0, 1}, 0.3},
        {"tilted", {0, 1, 0, 1}, 0},
        {"tilted and offset", {0.5, -0.2, 0.3, 1}, -0.2},
    };
    TempDir dir;
    for (const Slice& slice : slices) {
        SCOPED_TRACE(slice.name);
        SceneParams p = sliced(dir.path("julia.tga"), slice);
        SliceScene scene(p);
        double length = std::sqrt(dot4(slice.normal, slice.normal));
        Quaternion n{slice.normal.r / length, slice.normal.i / length, slice.normal.j / length,
                     slice.normal.k / length};
        Quaternion e1 = turned(Quaternion{1, 0, 0, 0}, n);
        Quaternion e2 = turned(Quaternion{0, 1, 0, 0}, n);
        Quaternion e3 = turned(Quaternion{0, 0, 1, 0}, n);
        int hits = 0, misses = 0;
        for (const auto& [column, row] : kPixels) {
            SCOPED_TRACE(::testing::Message() << "pixel " << column << "," << row);
            Traced t = scene.trace(column, row);
            // The first depth, in steps of a quarter of nearSurface, at which the estimate
            // reaches nearSurface.
            bool hit = false;
            double depth = 2.5;
            for (; depth > -2.5; depth -= p.nearSurface / 4) {
                Vec3 w = scene.context.rotation->inverse(Vec3{t.view.x, t.view.y, depth});
                Quaternion q{w.x * e1.r + w.y * e2.r + w.z * e3.r + slice.offset * n.r,
                             w.x * e1.i + w.y * e2.i + w.z * e3.i + slice.offset * n.i,
                             w.x * e1.j + w.y * e2.j + w.z * e3.j + slice.offset * n.j,
                             w.x * e1.k + w.y * e2.k + w.z * e3.k + slice.offset * n.k};
                Quaternion gradient;
                if (distanceEstimate(q, p.juliaConstant, gradient, p.maxIterations, kBailout) <=
                    p.nearSurface) {
                    hit = true;
                    break;
                }
            }
            ASSERT_EQ(t.hit, hit);
            if (hit) {
                ++hits;
                EXPECT_NEAR(t.depth, depth, 0.01);
            } else {
                ++misses;
            }
        }
        EXPECT_GE(hits, 2);
        EXPECT_GE(misses, 1);
    }
}

TEST(Slice, ZeroNormalIsRefused) {
    TempDir dir;
    SceneParams p = sliced(dir.path("zero.tga"), Slice{"zero", {0, 0, 0, 0}, 0});
    FakePlatform fake;
    Platform platform = fake.platform();
    RenderContext context;
    EXPECT_EQ(setupScene(p, context, platform), 0);
    EXPECT_NE(fake.console.notes.find("SLICE_NORMAL: must not be 0 0 0 0"), std::string::npos)
        << fake.console.notes;
}

}  // namespace
}  // namespace zantir
