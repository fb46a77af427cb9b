#pragma once

#include "geometry/color.h"
#include "geometry/vec3.h"

namespace zantir {

struct RenderContext;
class EstimateScope;

// The light effects beyond the one diffuse light. All off by default; shade() then gives
// exactly the colours of the plain formula.
struct Lighting {
    double specular = 0.0;           // strength k of the highlight; 0 for none
    int specularExponent = 0;        // a whole exponent: higher gives a smaller highlight
    Color specularColor{1, 1, 1};    // added to the pixel in proportion to the highlight
    double shadows = 0.0;            // 0 none, 1 hard, above 1 soft (penumbra widens with it)
    int occlusionSamples = 0;        // estimates along the normal; 0 for no occlusion
    double occlusionStrength = 0.0;  // 1 darkens a fully enclosed point's ambient to black
};

// The share of the light that reaches a point lifted off the surface along `normal`: 0 in
// shadow, 1 in full light, between in a soft shadow's penumbra.
double lightFraction(const RenderContext& context, const Vec3& surfaceView, const Vec3& normal,
                     EstimateScope& scope);

// The factor on the ambient term, from 1 (open) down to 0 (enclosed).
double ambientAccess(const RenderContext& context, const Vec3& surfaceView, const Vec3& normal,
                     EstimateScope& scope);

// The highlight's strength before SPECULAR and shadow: the reflected light's share towards the
// viewer to the specular exponent, for a unit view-frame normal lit by `diffuseTerm`.
double specularTerm(const RenderContext& context, const Vec3& normal, double diffuseTerm);

// x^n for a whole n >= 0, by repeated squaring in a fixed order of operations.
double wholePower(double x, int n);

}  // namespace zantir
