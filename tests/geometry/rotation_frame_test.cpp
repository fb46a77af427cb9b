/*
 * Tests the frame that yaw, pitch and roll in degrees build: its axes, held in world coordinates,
 * and the two maps between world and frame. Known quarter turns fix the direction of each angle,
 * and random angles then check the properties that must hold for any of them.
 */
#include "geometry/rotation_frame.h"

#include <gtest/gtest.h>

#include <random>

#include "support/case_name.h"

namespace zantir {
namespace {

// The default is under five spacings of the doubles at 1, so it suits unit vectors; larger
// coordinates need a wider tolerance.
void expectNear(const Vec3& actual, const Vec3& expected, double tolerance = 1e-15) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

TEST(RotationFrame, ZeroAnglesAreTheIdentity) {
    RotationFrame f(0, 0, 0);
    for (Vec3 p : {Vec3{1, 0, 0}, Vec3{0.25, -3, 7}}) {
        Vec3 there = f.forward(p), back = f.inverse(p);
        // Exact equality is fair here, as the sine and cosine of 0 are exactly 0 and 1.
        EXPECT_EQ(there.x, p.x);
        EXPECT_EQ(there.y, p.y);
        EXPECT_EQ(there.z, p.z);
        EXPECT_EQ(back.x, p.x);
        EXPECT_EQ(back.y, p.y);
        EXPECT_EQ(back.z, p.z);
    }
    // 2 pi has no exact double. A sine off by 2.4e-16 times the coordinate 7 is already 1.7e-15,
    // more than the default tolerance.
    expectNear(RotationFrame(360, 360, 360).forward({0.25, -3, 7}), {0.25, -3, 7}, 1e-14);
}

// The vectors x, y and z are the expected axes of the turned frame, in world coordinates.
struct TurnCase {
    const char* name;
    double yaw, pitch, roll;
    Vec3 x, y, z;
};

const TurnCase kTurns[] = {
    {"yaw turns axisZ toward x", 90, 0, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    {"pitch turns axisZ toward y", 0, 90, 0, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {"roll turns axisX toward y", 0, 0, 90, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
};

class SingleAngle : public ::testing::TestWithParam<TurnCase> {};

TEST_P(SingleAngle, Turns) {
    const TurnCase& c = GetParam();
    RotationFrame f(c.yaw, c.pitch, c.roll);
    expectNear(f.axisX, c.x);
    expectNear(f.axisY, c.y);
    expectNear(f.axisZ, c.z);
    // forward takes world to frame: the frame's own axes become the unit vectors.
    expectNear(f.forward(c.z), {0, 0, 1});
    // Exchanging forward and inverse would show here: for yaw 90, inverse of (1, 0, 0) is axisX =
    // (0, 0, -1), whereas forward gives (0, 0, 1).
    expectNear(f.inverse({1, 0, 0}), c.x);
    expectNear(f.inverse({0, 0, 1}), c.z);
}

INSTANTIATE_TEST_SUITE_P(RotationFrame, SingleAngle, ::testing::ValuesIn(kTurns), NamedCase());

TEST(RotationFrame, AxesAreOrthonormalAndRightHanded) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> angle(-360, 360);
    for (int n = 0; n < 100; ++n) {
        RotationFrame f(angle(rng), angle(rng), angle(rng));
        EXPECT_NEAR(dot(f.axisX, f.axisX), 1.0, 1e-15);
        EXPECT_NEAR(dot(f.axisY, f.axisY), 1.0, 1e-15);
        EXPECT_NEAR(dot(f.axisZ, f.axisZ), 1.0, 1e-15);
        EXPECT_NEAR(dot(f.axisX, f.axisY), 0.0, 1e-15);
        EXPECT_NEAR(dot(f.axisY, f.axisZ), 0.0, 1e-15);
        // A left-handed frame would give -axisZ. This also covers the pair axisX and axisZ, since
        // a cross product is orthogonal to both its factors.
        expectNear(cross(f.axisX, f.axisY), f.axisZ, 1e-15);
    }
}

TEST(RotationFrame, ForwardUndoesInverse) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> angle(-180, 180), coordinate(-3, 3);
    for (int n = 0; n < 200; ++n) {
        RotationFrame f(angle(rng), angle(rng), angle(rng));
        Vec3 p{coordinate(rng), coordinate(rng), coordinate(rng)};
        // Coordinates reach 3 and pass through two maps, hence the wider tolerance.
        expectNear(f.forward(f.inverse(p)), p, 1e-14);
        expectNear(f.inverse(f.forward(p)), p, 1e-14);
    }
}

}  // namespace
}  // namespace zantir
