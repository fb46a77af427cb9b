#include "render/shading.h"

#include <cmath>

#include "fractal/orbit_trap.h"
#include "geometry/frame_change.h"
#include "render/fog.h"
#include "render/lighting.h"
#include "render/palette.h"
#include "render/ray_walk.h"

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
constexpr double kViewDepth = kFrontDepth - kBackLimit;

// Positions along the palette per unit of each orbit value: one cycle per unit of the trap's
// |z|, one per ten iterations of the escape count.
constexpr double kTrapCycles = 1.0;
constexpr double kCountCycles = 0.1;

// The sky's fill light of strength `term` and colour `sky` reflected by `material`.
Color withSky(const Color& colour, double term, const Color& sky, const Color& material) {
    const float s = static_cast<float>(term);
    return colour + Color{s * sky.r * material.r, s * sky.g * material.g, s * sky.b * material.b};
}

}  // namespace

Vec3 viewNormal(const RenderContext& context, const Quaternion& gradient) {
    const Vec3 inSlice =
        context.slice ? context.slice->project(gradient) : Vec3{gradient.r, gradient.i, gradient.j};
    return unitNormal(viewFromWorld(*context.rotation, inSlice));
}

Color seenThroughFog(const RenderContext& context, const Color& seen, double distance) {
    const Looks& looks = context.looks;
    if (looks.fogDensity == 0) return seen;
    return throughFog(seen, looks.fogDensity, looks.fogColor, distance);
}

double orbitValue(const RenderContext& context, const Vec3& surfacePoint) {
    const OrbitValues orbit = orbitValues(worldQuaternion(context, surfacePoint),
                                          context.juliaConstant, context.maxIterations, kBailout);
    return context.looks.orbitMode == 1 ? orbit.trap : orbit.smoothCount;
}

Color surfaceColor(const RenderContext& context, const Color& material, const Vec3& surfacePoint) {
    const Looks& looks = context.looks;
    if (!looks.colorsSurface()) return material;
    const double cycles = looks.orbitMode == 1 ? kTrapCycles : kCountCycles;
    const Color p = paletteColor(looks.palette, cycles * orbitValue(context, surfacePoint));
    return (1.0f - looks.orbitMix) * material + looks.orbitMix * p;
}

Color shade(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
            const Quaternion& gradient, EstimateScope& scope) {
    return seenThroughFog(context,
                          shadeSurface(context, surfaceView, surfacePoint, gradient, scope),
                          kFrontDepth - surfaceView.z);
}

Color shadeSurface(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
                   const Quaternion& gradient, EstimateScope& scope) {
    const Lighting& lighting = context.lighting;
    const Vec3 inSlice =
        context.slice ? context.slice->project(gradient) : Vec3{gradient.r, gradient.i, gradient.j};
    const Vec3 normal = unitNormal(viewFromWorld(*context.rotation, inSlice));
    const bool hasNormal = normal.x != 0 || normal.y != 0 || normal.z != 0;
    // The light falling on the surface without shadow: max(0, lightVector . normal).
    double diffuseTerm = dot(context.lightVector, normal);
    if (diffuseTerm < 0) diffuseTerm = 0;

    // The factors of the light effects, each exactly 1 (or 0 for the highlight) when its effect
    // is off, which leaves the colour the plain formula's to the bit. A point the light does not
    // reach needs no shadow ray.
    double fraction = 1.0;  // the share of the light that reaches the point
    if (lighting.shadows != 0 && diffuseTerm > 0) {
        fraction = lightFraction(context, surfaceView, normal, scope);
    }
    double access = 1.0;  // the factor on the ambient term
    if (lighting.occlusionSamples > 0 && hasNormal) {
        access = ambientAccess(context, surfaceView, normal, scope);
    }
    double highlight = 0.0;
    if (lighting.specular != 0 && diffuseTerm > 0 && fraction > 0) {
        highlight = lighting.specular * specularTerm(context, normal, diffuseTerm) * fraction;
    }

    // With a sky light the occlusion dims the sky's fill and leaves the ambient term whole, so
    // an enclosed point darkens towards COLOR_AMBIENT (or the texture's 0.1), never to black;
    // shadows take only the main light. Without one the occlusion dims the ambient term, as it
    // always did.
    const Looks& looks = context.looks;
    const bool sky = looks.skyStrength != 0;
    const double skyTerm =
        sky && hasNormal ? looks.skyStrength * (0.5 + 0.5 * normal.y) * access : 0.0;
    const double ambientShare = sky ? 1.0 : access;

    const double lit = diffuseTerm * fraction;
    Color colour;
    if (context.textureFlag != 0) {
        const float intensity = static_cast<float>(0.8 * lit + 0.1 * ambientShare);
        const Color texel =
            surfaceColor(context, context.texture->lookup(surfacePoint), surfacePoint);
        colour = intensity * texel;
        if (sky) colour = withSky(colour, skyTerm, looks.skyColor, texel);
    } else {
        const Color material = surfaceColor(context, context.diffuse, surfacePoint);
        colour =
            context.ambient * static_cast<float>(ambientShare) + static_cast<float>(lit) * material;
        if (sky) colour = withSky(colour, skyTerm, looks.skyColor, material);
    }
    if (highlight != 0) colour = colour + static_cast<float>(highlight) * lighting.specularColor;
    return colour;
}

Color missColour(const RenderContext& context, int row) {
    return seenThroughFog(context, backgroundColour(context, row), kViewDepth);
}

Color backgroundColour(const RenderContext& context, int row) {
    // The row's place in the image, at the centre of the rays of its line when antialiased.
    double rays = context.antialias;
    double imageRow = (row - (rays - 1) / 2) / rays;
    double t = imageRow / context.imageHeight;
    const float top = static_cast<float>(1 - t);
    const float bottom = static_cast<float>(t);
    return top * context.backgroundTop + bottom * context.backgroundBottom;
}

}  // namespace zantir
