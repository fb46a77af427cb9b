#pragma once

#include "fractal/distance_estimate.h"
#include "geometry/frame_change.h"
#include "geometry/quaternion.h"
#include "geometry/vec3.h"
#include "platform/stop_request.h"
#include "render/render_context.h"

namespace zantir {

// The squared norm past which an orbit counts as escaped, for every estimate of the renderer.
inline constexpr double kBailout = static_cast<float>(10000.0);

// The quaternion estimated for a world point: k = 0 on the plain path, else the point of the
// slice frame's hyperplane.
inline Quaternion worldQuaternion(const RenderContext& context, const Vec3& world) {
    return context.slice ? context.slice->point(world) : Quaternion{world.x, world.y, world.z, 0.0};
}

// The estimate at view-frame point p, with the gradient there.
inline double estimateAt(const RenderContext& context, const Vec3& p, Quaternion& gradient,
                         EstimateScope& scope) {
    const Vec3 world = worldFromView(*context.rotation, p);
    return distanceEstimate(worldQuaternion(context, world), context.juliaConstant, gradient,
                            context.maxIterations, kBailout, scope);
}

// Answers a walk's questions (a RayWalk's or a CameraWalk's) with the scalar estimator, one at a
// time, until it is done; false when the stop request gave the ray up first.
template <class Walk>
bool walkToTheEnd(const RenderContext& context, Walk& walk, const StopRequest& stop,
                  EstimateScope& scope) {
    Quaternion gradient;
    while (walk.asking()) {
        if (walk.slow() && stop.givesUpRays()) return false;
        const double estimate = distanceEstimate(walk.question(), context.juliaConstant, gradient,
                                                 context.maxIterations, kBailout, scope);
        walk.answer(estimate, gradient);
    }
    return true;
}

}  // namespace zantir
