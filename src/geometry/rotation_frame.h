#pragma once

#include "geometry/transform.h"
#include "geometry/vec3.h"

namespace zantir {

// Between the world (outer system) and the view frame turned by yaw, pitch and roll (own
// system). The rays of the renderer run parallel to axisZ. Final, and applied inline: the
// renderer turns every point it estimates through it.
class RotationFrame final : public Transform {
  public:
    // Angles in degrees.
    RotationFrame(double yaw, double pitch, double roll);

    Vec3 forward(const Vec3& p) const override {
        Vec3 d{p.x - origin.x, p.y - origin.y, p.z - origin.z};
        return Vec3{dot(d, axisX), dot(d, axisY), dot(d, axisZ)};
    }
    Vec3 inverse(const Vec3& p) const override {
        return Vec3{origin.x + dot(p, rowX), origin.y + dot(p, rowY), origin.z + dot(p, rowZ)};
    }

    Vec3 axisX, axisY, axisZ;  // the frame's axes in world coordinates: world-from-frame columns
    Vec3 origin;               // always the world origin
    Vec3 rowX, rowY, rowZ;     // rows of the frame-to-world rotation, kept ready
};

}  // namespace zantir
