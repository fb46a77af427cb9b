#pragma once

#include "fractal/estimate_scope.h"
#include "geometry/quaternion.h"
#include "geometry/transform.h"
#include "geometry/vec3.h"
#include "platform/stop_request.h"
#include "render/camera.h"
#include "render/camera_walk.h"
#include "render/pixel_tracer.h"
#include "render/render_context.h"

namespace zantir {

// Walks `ray` (see CameraWalk), answering each of its questions with the scalar estimator, as
// tracePerspective does; false when the stop request gave the ray up.
bool marchRay(const RenderContext& context, const CameraRay& ray, const StopRequest& stop,
              EstimateScope& scope, RayHit& found);

// The ray of the context's camera through `viewPoint`: the perspective camera's pinhole ray, or
// the parallel camera's from the front of the view volume to the back limit.
CameraRay viewRay(const RenderContext& context, const Vec3& viewPoint);

// Traces the ray of grid point (column, row) through the context's perspective camera: walked
// (see CameraWalk) with the scalar estimator from where it enters the view, with no start depth
// from the sweep buffer (its rays are not parallel), and shaded as a parallel ray is. Touches
// nothing shared, so any rays may be traced at once and in any order.
PixelTrace tracePerspective(const RenderContext& context, const Transform& mapping, int column,
                            int row, const StopRequest& stop);

}  // namespace zantir
