#pragma once

#include "geometry/rotation_frame.h"
#include "geometry/transform.h"
#include "geometry/vec3.h"

namespace zantir {

// A Transform only knows its outer and its own system; these name the direction at the call.
// The rotation's outer system is the world, its own one the view frame.
inline Vec3 worldFromView(const Transform& rotation, const Vec3& p) {
    return rotation.inverse(p);
}
inline Vec3 viewFromWorld(const Transform& rotation, const Vec3& p) {
    return rotation.forward(p);
}

// The renderer's rotation, known at the call: inline, no virtual call on the way to every
// estimate.
inline Vec3 worldFromView(const RotationFrame& rotation, const Vec3& p) {
    return rotation.RotationFrame::inverse(p);
}
inline Vec3 viewFromWorld(const RotationFrame& rotation, const Vec3& p) {
    return rotation.RotationFrame::forward(p);
}

// A grid mapping's own system is a grid of pixels or of rays, its outer one the view plane.
inline Vec3 viewFromGrid(const Transform& mapping, double column, double row) {
    return mapping.inverse(Vec3{column, row, 0});
}

}  // namespace zantir
