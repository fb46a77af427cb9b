/*
 * Starts a camera ray and, if it was begun at a grid point, turns its end into a colour; the steps
 * between run in answer(), which calls finish() once the ray has hit or missed.
 */
#include "render/camera_walk.h"

#include "render/shading.h"

namespace zantir {

CameraWalk::CameraWalk(const RenderContext& context, const Transform& mapping, EstimateScope& scope)
    : context(context), mapping(&mapping), scope(scope), nearSurface(context.nearSurface) {}

CameraWalk::CameraWalk(const RenderContext& context, EstimateScope& scope)
    : context(context), mapping(nullptr), scope(scope), nearSurface(context.nearSurface) {}

void CameraWalk::begin(int column, int r) {
    begin(context.camera->ray(viewFromGrid(*mapping, column, r), column, r));
    row = r;
    shades = true;
    // A ray with nothing to walk is Done before shades is set, so its background colour has to be
    // made here.
    if (!asking()) finish();
}

void CameraWalk::begin(const CameraRay& ray) {
    line = ray;
    // A walk is reused from ray to ray: a flag left from a grid point would make finish() shade
    // this one.
    shades = false;
    work = 0;
    hit = RayHit{};
    t = line.start;
    if (t < line.end) {
        ask(pointAt(t), Phase::First);
    } else {
        phase = Phase::Done;
    }
}

void CameraWalk::finish() {
    phase = Phase::Done;
    if (!shades) return;
    if (!hit.hit) {
        result = seenThroughFog(context, backgroundColour(context, row), line.end - line.start);
        return;
    }
    const Color surface = shadeSurface(
        context, hit.point, worldFromView(*context.rotation, hit.point), hit.gradient, scope);
    result = seenThroughFog(context, surface, hit.distance - line.start);
}

}  // namespace zantir
