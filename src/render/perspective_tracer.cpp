/*
 * Walks single rays with the scalar estimator through CameraWalk, without a sweep buffer.
 * tracePerspective starts from a grid point and also takes the colour; marchRay starts from a
 * given ray and reports only the hit. Both build a walk, begin it, and read it only once
 * walkToTheEnd succeeds.
 */
#include "render/perspective_tracer.h"

#include "render/camera.h"
#include "render/camera_walk.h"
#include "render/ray_walk.h"
#include "render/view_estimate.h"

namespace zantir {

CameraRay viewRay(const RenderContext& context, const Vec3& viewPoint) {
    if (context.camera) return context.camera->pinholeRay(viewPoint);
    // Without a camera the ray runs down -z, and its last value is 2.5 - (-2.5) = 5, the depth of
    // the view.
    return CameraRay{Vec3{viewPoint.x, viewPoint.y, kFrontDepth}, Vec3{0, 0, -1}, 0,
                     kFrontDepth - kBackLimit};
}

PixelTrace tracePerspective(const RenderContext& context, const Transform& mapping, int column,
                            int row, const StopRequest& stop) {
    EstimateScope scope;
    CameraWalk walk(context, mapping, scope);
    walk.begin(column, row);
    PixelTrace result;
    if (!walkToTheEnd(context, walk, stop, scope)) {
        result.stopped = true;
        return result;
    }
    result.colour = walk.colour();
    const RayHit& hit = walk.found();
    result.hit = hit.hit;
    if (hit.hit) {
        result.depth = hit.point.z;
        result.distance = hit.distance;
    }
    return result;
}

bool marchRay(const RenderContext& context, const CameraRay& ray, const StopRequest& stop,
              EstimateScope& scope, RayHit& found) {
    CameraWalk walk(context, scope);
    walk.begin(ray);
    const bool finished = walkToTheEnd(context, walk, stop, scope);
    // A ray given up overwrites found with an empty hit, so no earlier result lingers there.
    found = finished ? walk.found() : RayHit{};
    return finished;
}

}  // namespace zantir
