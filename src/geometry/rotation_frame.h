#pragma once

#include "geometry/transform.h"
#include "geometry/vec3.h"

namespace zantir {

// Between the world (outer system) and the view frame turned by yaw, pitch and roll (own
// system). The rays of the renderer run parallel to axisZ.
class RotationFrame : public Transform {
  public:
    // Angles in degrees.
    RotationFrame(double yaw, double pitch, double roll);

    Vec3 forward(const Vec3& p) const override;
    Vec3 inverse(const Vec3& p) const override;

    Vec3 axisX, axisY, axisZ;  // the frame's axes in world coordinates: world-from-frame columns
    Vec3 origin;               // always the world origin
    Vec3 rowX, rowY, rowZ;     // rows of the frame-to-world rotation, kept ready
};

}  // namespace zantir
