#include "render/shading.h"

#include <cmath>

#include "geometry/frame_change.h"
#include "render/lighting.h"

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

}  // namespace

Color shade(const RenderContext& context, const Vec3& surfaceView, const Vec3& surfacePoint,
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

    const double lit = diffuseTerm * fraction;
    Color colour;
    if (context.textureFlag != 0) {
        const float intensity = static_cast<float>(0.8 * lit + 0.1 * access);
        colour = intensity * context.texture->lookup(surfacePoint);
    } else {
        colour = context.ambient * static_cast<float>(access) +
                 static_cast<float>(lit) * context.diffuse;
    }
    if (highlight != 0) colour = colour + static_cast<float>(highlight) * lighting.specularColor;
    return colour;
}

Color missColour(const RenderContext& context, int row) {
    // The row's place in the image, at the centre of the rays of its line when antialiased.
    double rays = context.antialias;
    double imageRow = (row - (rays - 1) / 2) / rays;
    double t = imageRow / context.imageHeight;
    const float top = static_cast<float>(1 - t);
    const float bottom = static_cast<float>(t);
    return top * context.backgroundTop + bottom * context.backgroundBottom;
}

}  // namespace zantir
