#pragma once

#include "geometry/transform.h"
#include "platform/stop_request.h"
#include "render/pixel_tracer.h"
#include "render/render_context.h"

namespace zantir {

// Traces the ray of grid point (column, row) through the context's perspective camera: marched
// by its own distance estimates from where it enters the view, with no start depth from the
// sweep buffer (its rays are not parallel), refined by bisection along the ray and shaded as a
// parallel ray is. Touches nothing shared, so any rays may be traced at once and in any order.
PixelTrace tracePerspective(const RenderContext& context, const Transform& mapping, int column,
                            int row, const StopRequest& stop);

}  // namespace zantir
