#include "render/pixel_tracer.h"

#include "fractal/distance_estimate.h"
#include "render/perspective_tracer.h"
#include "render/ray_walk.h"
#include "render/view_estimate.h"

namespace zantir {

PixelTrace tracePixel(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      int column, int row, const StopRequest& stop) {
    if (context.camera) return tracePerspective(context, mapping, column, row, stop);
    EstimateScope scope;
    RayWalk walk(context, sweep, mapping, scope);
    PixelTrace result;
    Quaternion gradient;
    for (walk.begin(column, row); walk.asking();) {
        if (walk.slow() && stop.givesUpRays()) {
            result.carved = walk.carved();
            result.stopped = true;
            return result;
        }
        const double estimate = distanceEstimate(walk.question(), context.juliaConstant, gradient,
                                                 context.maxIterations, kBailout, scope);
        walk.answer(estimate, gradient);
    }
    result.colour = walk.colour();
    result.carved = walk.carved();
    result.hit = walk.hit();
    if (result.hit) result.depth = walk.depth();
    return result;
}

}  // namespace zantir
