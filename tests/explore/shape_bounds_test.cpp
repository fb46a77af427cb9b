#include "explore/shape_bounds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "scene/parameter_reader.h"
#include "support/child_process.h"

namespace zantir {
namespace {

SceneParams example(const std::string& name) {
    SceneParams params;
    applyDefaults(params);
    const std::string text = readText(std::string(ZANTIR_SOURCE_DIR) + "/examples/" + name);
    EXPECT_EQ(parseParameterText(text, params), 0) << name;
    params.textureFlag = 0;
    return params;
}

BoundsResult boundsOf(const SceneParams& params, ViewWindow& bounds) {
    const std::atomic<int> never{0};
    std::string message;
    const BoundsResult result = shapeBounds(params, StopRequest(never), bounds, message);
    EXPECT_EQ(message, "");
    return result;
}

// The shape's window does not depend on the window it is looked for from: the example's own, a
// small one far off its centre, or the corners of another; and it is the shape's, well inside
// what was searched.
TEST(ShapeBounds, FramesTheShapeFromAnyWindow) {
    for (const char* name : {"julia.par", "zoom.par", "twisted.par"}) {
        SCOPED_TRACE(name);
        const SceneParams scene = example(name);
        ViewWindow own;
        ASSERT_EQ(boundsOf(scene, own), BoundsResult::found);
        EXPECT_LT(own.left, own.right);
        EXPECT_LT(own.bottom, own.top);
        EXPECT_GT(own.left, -2.5);
        EXPECT_LT(own.right, 2.5);
        const double size = own.right - own.left;
        EXPECT_GT(size, 0.5);

        SceneParams off = scene;
        off.viewFlags = 1;
        off.topRight = Vec3{1.6, -0.9, 0};
        off.bottomLeft = Vec3{1.5, -1.0, 0};
        ViewWindow seen;
        ASSERT_EQ(boundsOf(off, seen), BoundsResult::found);
        for (const auto& [a, b] : {std::pair{own.left, seen.left},
                                   {own.right, seen.right},
                                   {own.top, seen.top},
                                   {own.bottom, seen.bottom}}) {
            EXPECT_NEAR(a, b, size * 0.03);
        }
    }
}

// A slice beyond the set shows nothing; the perspective camera frames what it sees; a raised
// stop gives the search up.
TEST(ShapeBounds, EmptyPerspectiveAndStopped) {
    SceneParams away = example("julia.par");
    away.sliceOffset = 3;
    ViewWindow bounds;
    EXPECT_EQ(boundsOf(away, bounds), BoundsResult::empty);

    ViewWindow seen;
    ASSERT_EQ(boundsOf(example("perspective.par"), seen), BoundsResult::found);
    EXPECT_LT(seen.left, seen.right);
    EXPECT_LT(seen.bottom, seen.top);

    const std::atomic<int> raised{1};
    std::string message;
    EXPECT_EQ(shapeBounds(example("julia.par"), StopRequest(raised), bounds, message),
              BoundsResult::stopped);
}

}  // namespace
}  // namespace zantir
