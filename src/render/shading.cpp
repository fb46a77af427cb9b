#include "render/shading.h"

#include <cmath>

#include "fractal/orbit_trap.h"
#include "geometry/frame_change.h"
#include "render/fog.h"
#include "render/lighting.h"
#include "render/palette.h"

namespace zantir {

namespace {

// A unit normal; an enormous gradient is scaled down first so that its square stays finite.
Vec3 unitNormal(Vec3 n) {
    constexpr double kLarge = 1e150;
    if (std::fabs(n.x) > kLarge || std::fabs(n.y) > kLarge || std::fabs(n.z) > kLarge) {
        n = Vec3{std::ldexp(n.x, -600), std::ldexp(n.y, -600), std::ldexp(n.z, -600)};
    }
    return normalised(n);
}

// The view depth a ray of the parallel camera travels: from the front of the view volume to
// the back limit, whatever start depth the sweep buffer gave it.
constexpr double kFrontDepth = 2.5;
constexpr double kViewDepth = kFrontDepth - kBackLimit;

// Positions along the palette per unit of each orbit value: one cycle per unit of the trap's
// |z|, one per ten iterations of the escape count.
constexpr double kTrapCycles = 1.0;
constexpr double kCountCycles = 0.1;

}  // namespace

Color seenThroughFog(const RenderContext& context, const Color& seen, double distance) {
    const Looks& looks = context.looks;
    if (looks.fogDensity == 0) return seen;
    return throughFog(seen, looks.fogDensity, looks.fogColor, distance);
}

double orbitValue(const RenderContext& context, const Vec3& surfacePoint) {
    const Looks& looks = context.looks;
    const OrbitValues orbit = orbitValues(worldQuaternion(context, surfacePoint),
                                          context.juliaConstant, context.maxIterations, kBailout);
    return looks.orbitMode == 1 ? orbit.trap : orbit.smoothCount;
}

Color surfaceColor(const RenderContext& context, const Color& material, const Vec3& surfacePoint) {
    const Looks& looks = context.looks;
    if (!looks.colorsSurface()) return material;
    const double cycles = looks.orbitMode == 1 ? kTrapCycles : kCountCycles;
    const Color p = paletteColor(looks.palette, cycles * orbitValue(context, surfacePoint));
    const float m = looks.orbitMix;
    const float keep = 1.0f - m;
    return Color{keep * material.r + m * p.r, keep * material.g + m * p.g,
                 keep * material.b + m * p.b};
}

Color shade(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
            const Quaternion& gradient, EstimateScope& scope) {
    return seenThroughFog(context,
                          shadeSurface(context, surfaceView, surfacePoint, gradient, scope),
                          kFrontDepth - surfaceView.z);
}

Color shadeSurface(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
                   const Quaternion& gradient, EstimateScope& scope) {
    const Vec3 inSlice =
        context.slice ? context.slice->project(gradient) : Vec3{gradient.r, gradient.i, gradient.j};
    Vec3 normal = unitNormal(viewFromWorld(*context.rotation, inSlice));
    double diffuseTerm = dot(context.lightVector, normal);
    if (diffuseTerm < 0) diffuseTerm = 0;
    if (context.lighting.any() || context.looks.lightsSurface()) {
        return shadeLit(context, surfaceView, surfacePoint, normal, diffuseTerm, scope);
    }

    if (context.textureFlag != 0) {
        float intensity = static_cast<float>(0.8 * diffuseTerm + 0.1);
        Color texel = context.texture->lookup(surfacePoint);
        return Color{intensity * texel.r, intensity * texel.g, intensity * texel.b};
    }
    float d = static_cast<float>(diffuseTerm);
    const Color& a = context.ambient;
    const Color& k = context.diffuse;
    return Color{a.r + d * k.r, a.g + d * k.g, a.b + d * k.b};
}

Color missColour(const RenderContext& context, int row) {
    return seenThroughFog(context, backgroundColour(context, row), kViewDepth);
}

Color backgroundColour(const RenderContext& context, int row) {
    // The row's place in the image, at the centre of the rays of its line when antialiased.
    double rays = context.antialias;
    double imageRow = (row - (rays - 1) / 2) / rays;
    double t = imageRow / context.imageHeight;
    float top = static_cast<float>(1 - t);
    float bottom = static_cast<float>(t);
    const Color& a = context.backgroundTop;
    const Color& b = context.backgroundBottom;
    return Color{top * a.r + bottom * b.r, top * a.g + bottom * b.g, top * a.b + bottom * b.b};
}

}  // namespace zantir
