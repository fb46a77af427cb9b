#pragma once

#include "geometry/color.h"
#include "geometry/transform.h"
#include "platform/stop_request.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"

namespace zantir {

// What tracing one ray produced.
struct PixelTrace {
    Color colour;
    bool carved = false;    // the ray advanced at least once, carving the sweep buffer
    bool stopped = false;   // given up on a stop request: no colour, and the sweep cells of
                            // this column may hold part of the ray's carves
    bool hit = false;       // the ray found the surface
    double depth = 0.0;     // for a hit, the view-frame depth of the shaded point
    double distance = 0.0;  // for a hit of the perspective camera, its distance from the
                            // ray's origin along the ray
};

// Walks the ray of grid point (column, row) (see RayWalk), answering each of its questions
// with the scalar estimator. `mapping` takes grid coordinates to the view plane. Touches only
// the sweep cells of its own column, so the rays of one row may be traced in parallel. Polls
// `stop` now and then, so that even a ray of millions of steps ends soon after the stop
// request gives the rays up. With a perspective camera the ray is the camera's
// (tracePerspective), and the sweep buffer is not used.
PixelTrace tracePixel(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      int column, int row, const StopRequest& stop);

}  // namespace zantir
