/*
 * Traces one grid point with scalar estimates, through tracePerspective when the context has a
 * camera, otherwise by a RayWalk over the sweep buffer.
 */
#include "render/pixel_tracer.h"

#include "render/perspective_tracer.h"
#include "render/ray_walk.h"
#include "render/view_estimate.h"

namespace zantir {

PixelTrace tracePixel(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      int column, int row, const StopRequest& stop) {
    if (context.camera) return tracePerspective(context, mapping, column, row, stop);
    EstimateScope scope;
    RayWalk walk(context, sweep, mapping, scope);
    walk.begin(column, row);
    PixelTrace result;
    result.stopped = !walkToTheEnd(context, walk, stop, scope);
    // Taken before the stop return: a ray given up may already have carved, which the caller must
    // still learn.
    result.carved = walk.carved();
    if (result.stopped) return result;
    result.colour = walk.colour();
    result.hit = walk.hit();
    if (result.hit) result.depth = walk.depth();
    return result;
}

}  // namespace zantir
