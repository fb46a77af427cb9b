#include "render/perspective_tracer.h"

#include <cmath>

#include "geometry/frame_change.h"
#include "render/camera.h"
#include "render/ray_walk.h"
#include "render/shading.h"
#include "render/view_estimate.h"

namespace zantir {

CameraRay viewRay(const RenderContext& context, const Vec3& viewPoint) {
    if (context.camera) return context.camera->pinholeRay(viewPoint);
    return CameraRay{Vec3{viewPoint.x, viewPoint.y, kFrontDepth}, Vec3{0, 0, -1}, 0,
                     kFrontDepth - kBackLimit};
}

PixelTrace tracePerspective(const RenderContext& context, const Transform& mapping, int column,
                            int row, const StopRequest& stop) {
    EstimateScope scope;
    const CameraRay ray = context.camera->ray(viewFromGrid(mapping, column, row), column, row);
    RayHit hit;
    PixelTrace result;
    if (!marchRay(context, ray, stop, scope, hit)) {
        result.stopped = true;
        return result;
    }
    if (!hit.hit) {
        result.colour =
            seenThroughFog(context, backgroundColour(context, row), ray.end - ray.start);
        return result;
    }
    const Color surface = shadeSurface(
        context, hit.point, worldFromView(*context.rotation, hit.point), hit.gradient, scope);
    result.colour = seenThroughFog(context, surface, hit.distance - ray.start);
    result.hit = true;
    result.depth = hit.point.z;
    result.distance = hit.distance;
    return result;
}

bool marchRay(const RenderContext& context, const CameraRay& ray, const StopRequest& stop,
              EstimateScope& scope, RayHit& found) {
    found = RayHit{};
    unsigned work = 0;
    auto stopNow = [&] { return (++work & kStopPollMask) == 0 && stop.givesUpRays(); };
    const double nearSurface = context.nearSurface;
    auto pointAt = [&ray](double t) {
        return Vec3{ray.origin.x + ray.direction.x * t, ray.origin.y + ray.direction.y * t,
                    ray.origin.z + ray.direction.z * t};
    };
    Quaternion gradient;

    // March: the estimate at distance t along the ray (its clearance) is the radius of a sphere
    // free of the set, so the ray may advance by it.
    double t = ray.start;
    double clearance = 0.0;
    double probeT = t;
    double probeClearance = 0.0;
    bool hit = false;
    if (t < ray.end) {
        clearance = estimateAt(context, pointAt(t), gradient, scope);
        probeT = t + clearance;
        probeClearance = estimateAt(context, pointAt(probeT), gradient, scope);
        while (t < ray.end) {
            if (stopNow()) return false;
            if (probeClearance <= nearSurface) {
                hit = true;
                break;
            }
            t = probeT;
            clearance = probeClearance;
            probeT = t + clearance;
            if (probeT == t) {  // a step too small to move the ray: on the surface
                hit = true;
                break;
            }
            probeClearance = estimateAt(context, pointAt(probeT), gradient, scope);
        }
    }

    if (!hit) return true;

    // Back off along the ray until clear of the surface, the step doubling after very many
    // steps, as the parallel march does.
    double backOff = nearSurface;
    for (long steps = 0; clearance < nearSurface; ++steps) {
        if (stopNow()) return false;
        if (steps >= kPlainBackOffSteps && backOff < kMaxBackOff) backOff = backOff * 2;
        const double backedOff = t - backOff;
        if (backedOff == t) break;
        t = backedOff;
        clearance = estimateAt(context, pointAt(t), gradient, scope);
    }
    // Bisect the distance ahead of t towards where the estimate is nearSurface.
    double ahead = clearance;
    double halvingStep = clearance;
    Vec3 probe = pointAt(t + ahead);
    probeClearance = estimateAt(context, probe, gradient, scope);
    while (std::fabs(probeClearance - nearSurface) > context.nearTolerance && halvingStep != 0) {
        if (stopNow()) return false;
        halvingStep = halvingStep * kHalf;
        const double before = ahead;
        ahead = probeClearance <= nearSurface ? ahead - halvingStep : ahead + halvingStep;
        if (ahead == before) break;
        probe = pointAt(t + ahead);
        probeClearance = estimateAt(context, probe, gradient, scope);
    }
    found.hit = true;
    found.point = probe;
    found.gradient = gradient;
    found.distance = t + ahead;
    return true;
}

}  // namespace zantir
