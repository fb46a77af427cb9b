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
    const Vec3 inSlice =
        context.slice ? context.slice->project(gradient) : Vec3{gradient.r, gradient.i, gradient.j};
    Vec3 normal = unitNormal(viewFromWorld(*context.rotation, inSlice));
    double diffuseTerm = dot(context.lightVector, normal);
    if (diffuseTerm < 0) diffuseTerm = 0;
    if (context.lighting.any()) {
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
