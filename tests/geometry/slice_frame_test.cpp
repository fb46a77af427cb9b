#include "geometry/slice_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zantir {
namespace {

double dot4(const Quaternion& a, const Quaternion& b) {
    return a.r * b.r + a.i * b.i + a.j * b.j + a.k * b.k;
}

// Reflection in the hyperplane orthogonal to a.
Quaternion reflect(const Quaternion& v, const Quaternion& a) {
    double f = 2 * dot4(v, a) / dot4(a, a);
    return Quaternion{v.r - f * a.r, v.i - f * a.i, v.j - f * a.j, v.k - f * a.k};
}

// The smallest rotation taking k to n, built another way: the reflection in the plane
// orthogonal to k + n takes k to -n, the one orthogonal to n takes -n back to n, and both keep
// what is orthogonal to k and n.
Quaternion rotate(const Quaternion& v, const Quaternion& n) {
    return reflect(reflect(v, Quaternion{n.r, n.i, n.j, n.k + 1}), n);
}

void expectNear(const Quaternion& a, const Quaternion& b, double tolerance) {
    EXPECT_NEAR(a.r, b.r, tolerance);
    EXPECT_NEAR(a.i, b.i, tolerance);
    EXPECT_NEAR(a.j, b.j, tolerance);
    EXPECT_NEAR(a.k, b.k, tolerance);
}

TEST(SliceFrame, IsTheSmallestRotationOfTheKAxisOntoTheNormal) {
    const std::vector<Quaternion> normals = {
        {0, 0, 0, 1},           {1, 0, 0, 0},     {0, 0, 1, 1},
        {1, 2, -3, 4},          {-1, 0.5, 2, -3}, {0.3, -0.2, 0.1, -1e-3},
        {1e-200, 0, 0, 1e-200}, {-5, -5, -5, -5},
    };
    for (const Quaternion& given : normals) {
        SCOPED_TRACE(::testing::Message()
                     << given.r << " " << given.i << " " << given.j << " " << given.k);
        std::optional<SliceFrame> frame = SliceFrame::from(given, 0.5);
        ASSERT_TRUE(frame);
        Quaternion n = frame->normal;
        EXPECT_NEAR(dot4(n, n), 1, 1e-15);
        EXPECT_GT(dot4(n, given), 0) << "the normal keeps its direction";
        expectNear(frame->e1, rotate(Quaternion{1, 0, 0, 0}, n), 1e-14);
        expectNear(frame->e2, rotate(Quaternion{0, 1, 0, 0}, n), 1e-14);
        expectNear(frame->e3, rotate(Quaternion{0, 0, 1, 0}, n), 1e-14);
        const Quaternion axes[] = {frame->e1, frame->e2, frame->e3, n};
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < 4; ++b) EXPECT_NEAR(dot4(axes[a], axes[b]), a == b, 1e-15);
        }
        // A point of the slice lies on the hyperplane, at the offset from the origin.
        EXPECT_NEAR(dot4(frame->point(Vec3{0.7, -1.1, 2.3}), n), 0.5, 1e-15);
        // A gradient along the normal has no part in the slice; one in it is kept.
        Vec3 across = frame->project(n);
        EXPECT_NEAR(std::fabs(across.x) + std::fabs(across.y) + std::fabs(across.z), 0, 1e-15);
        Vec3 along = frame->project(frame->e2);
        EXPECT_NEAR(along.y, 1, 1e-15);
    }
}

TEST(SliceFrame, NearTheNegativeKAxisStaysAccurate) {
    // 1 + k cancels here; the frame must still be orthonormal and a rotation of the axes.
    std::optional<SliceFrame> frame = SliceFrame::from(Quaternion{1e-9, -2e-9, 3e-9, -1}, 0);
    ASSERT_TRUE(frame);
    const Quaternion axes[] = {frame->e1, frame->e2, frame->e3, frame->normal};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) EXPECT_NEAR(dot4(axes[a], axes[b]), a == b, 1e-14);
    }
}

TEST(SliceFrame, DefaultsAndTheOppositeNormal) {
    std::optional<SliceFrame> plain = SliceFrame::from(Quaternion{0, 0, 0, 3}, 0);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->isDefault()) << "any length of the k axis is the plain slice";
    EXPECT_FALSE(SliceFrame::from(Quaternion{0, 0, 0, 1}, 0.25)->isDefault());
    EXPECT_FALSE(SliceFrame::from(Quaternion{0, 0, 0, -1}, 0)->isDefault());
    EXPECT_FALSE(SliceFrame::from(Quaternion{0, 0, 0, 0}, 0));

    // The opposite normal: the reflection that keeps e1 and e2 and negates e3.
    SliceFrame opposite = *SliceFrame::from(Quaternion{0, 0, 0, -2}, 0);
    expectNear(opposite.e1, Quaternion{1, 0, 0, 0}, 0);
    expectNear(opposite.e2, Quaternion{0, 1, 0, 0}, 0);
    expectNear(opposite.e3, Quaternion{0, 0, -1, 0}, 0);
    expectNear(opposite.normal, Quaternion{0, 0, 0, -1}, 0);
}

}  // namespace
}  // namespace zantir
