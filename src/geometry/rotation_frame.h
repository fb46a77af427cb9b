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
    Vec3 inverse(const Vec3& p) const override { return lineThrough(p.x, p.y).at(p.z); }

    // The world points of the view frame's line through (x, y) along axisZ, as inverse() turns
    // them: the part of each dot product that does not depend on z is summed once, in
    // inverse()'s own order, so that at(z) gives inverse()'s bits for (x, y, z). A ray of the
    // parallel camera is such a line.
    struct Line {
        Vec3 origin, base, step;
        Vec3 at(double z) const {
            return Vec3{origin.x + (base.x + z * step.x), origin.y + (base.y + z * step.y),
                        origin.z + (base.z + z * step.z)};
        }
    };
    Line lineThrough(double x, double y) const {
        return Line{origin,
                    Vec3{x * rowX.x + y * rowX.y, x * rowY.x + y * rowY.y, x * rowZ.x + y * rowZ.y},
                    Vec3{rowX.z, rowY.z, rowZ.z}};
    }

    Vec3 axisX, axisY, axisZ;  // the frame's axes in world coordinates: world-from-frame columns
    Vec3 origin;               // always the world origin
    Vec3 rowX, rowY, rowZ;     // rows of the frame-to-world rotation, kept ready
};

}  // namespace zantir
