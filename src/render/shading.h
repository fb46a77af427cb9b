#pragma once

#include "fractal/distance_estimate.h"
#include "geometry/color.h"
#include "geometry/vec3.h"
#include "render/view_estimate.h"
#include "scene/render_context.h"

namespace zantir {

// The colour of a hit at `surfaceView` in the view frame, `surfacePoint` in the world, with the
// estimate's gradient there. The light effects of the scene may estimate more points.
Color shade(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
            const Quaternion& gradient, EstimateScope& scope);

// The background of a miss on grid row `row`.
Color missColour(const RenderContext& context, int row);

}  // namespace zantir
