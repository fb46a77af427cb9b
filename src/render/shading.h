#pragma once

#include "fractal/distance_estimate.h"
#include "geometry/color.h"
#include "geometry/vec3.h"
#include "scene/render_context.h"

namespace zantir {

// The constants of the march along one ray.
inline constexpr double kBailout = static_cast<float>(10000.0);
inline constexpr double kBackLimit = -2.5;
inline constexpr float kHalf = 0.5f;
// Back-off steps of nearSurface before the step starts to grow: a count, so that the bytes
// never depend on the machine. Plain steps leave every region of estimate 0 that they can
// leave within about a second; only a tiny nearSurface in such a region reaches the count.
// The grown step stays far from overflowing.
inline constexpr long kPlainBackOffSteps = long{1} << 20;
inline constexpr double kMaxBackOff = 1e200;
// Estimates between two looks at the stop request: a fraction of a millisecond.
inline constexpr unsigned kStopPollMask = 1023;

// The quaternion estimated for a world point.
inline Quaternion worldQuaternion(const Vec3& world) {
    return Quaternion{world.x, world.y, world.z, 0.0};
}

// The colour of a hit at `surfacePoint` (world space) with the estimate's gradient there.
Color shade(const RenderContext& context, const Vec3& surfacePoint, const Quaternion& gradient);

// The background of a miss on grid row `row`.
Color missColour(const RenderContext& context, int row);

}  // namespace zantir
