/*
 * Turns yaw, pitch and roll into three unit axes, which forward() dots with a point, and into
 * their transpose, whose rows inverse() reads through lineThrough().
 */
#include "geometry/rotation_frame.h"

#include "math/correct_trig.h"

namespace zantir {

namespace {
constexpr double kPi = 3.141592653589793;
}

RotationFrame::RotationFrame(double yaw, double pitch, double roll) {
    double yawRadians = yaw * kPi / 180;
    double pitchRadians = pitch * kPi / 180;
    double rollRadians = roll * kPi / 180;
    double cy = math::cos(yawRadians), sy = math::sin(yawRadians);
    double cp = math::cos(pitchRadians), sp = math::sin(pitchRadians);
    double cr = math::cos(rollRadians), sr = math::sin(rollRadians);

    // At zero angles these are the world axes; a yaw of 90 alone turns c to about (1, 0, 0).
    Vec3 a{cr * cy - sr * sp * sy, sr * cp, -cr * sy - sr * sp * cy};
    Vec3 b{-sr * cy - cr * sp * sy, cr * cp, sr * sy - cr * sp * cy};
    Vec3 c{cp * sy, sp, cp * cy};
    axisX = normalised(a);
    axisY = normalised(b);
    axisZ = normalised(c);
    origin = Vec3{};
    // Copies of the axes: changing an axis without these breaks inverse().
    rowX = Vec3{axisX.x, axisY.x, axisZ.x};
    rowY = Vec3{axisX.y, axisY.y, axisZ.y};
    rowZ = Vec3{axisX.z, axisY.z, axisZ.z};
}

}  // namespace zantir
