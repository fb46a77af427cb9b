#pragma once

#include "fractal/distance_estimate.h"
#include "geometry/color.h"
#include "geometry/vec3.h"
#include "render/render_context.h"
#include "render/view_estimate.h"

namespace zantir {

// The colour of a hit at `surfaceView` in the view frame, `surfacePoint` in the world, with the
// estimate's gradient there, seen through the scene's fog. The light effects of the scene may
// estimate more points.
Color shade(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
            const Quaternion& gradient, EstimateScope& scope);

// The same without the fog: the light leaving the surface.
Color shadeSurface(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
                   const Quaternion& gradient, EstimateScope& scope);

// The background of a miss on grid row `row`, seen through the whole depth of fog.
Color missColour(const RenderContext& context, int row);

// The unit view-frame normal of the surface whose estimate has `gradient`, as shading takes it.
Vec3 viewNormal(const RenderContext& context, const Quaternion& gradient);

// The background blend of grid row `row`, before any fog.
Color backgroundColour(const RenderContext& context, int row);

// `seen` after `distance` (view-frame units) of the scene's fog; `seen` itself without fog.
Color seenThroughFog(const RenderContext& context, const Color& seen, double distance);

// The orbit value ORBIT_COLORING colours by at world point `surfacePoint`: the trap's smallest
// |z| (mode 1) or the smooth escape count (mode 2).
double orbitValue(const RenderContext& context, const Vec3& surfacePoint);

// The material colour `material` (COLOR_DIFFUSE or the texel) blended with the palette's colour
// of the orbit at `surfacePoint` as ORBIT_COLORING asks; `material` itself when it is off.
Color surfaceColor(const RenderContext& context, const Color& material, const Vec3& surfacePoint);

}  // namespace zantir
