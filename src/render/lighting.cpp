#include "render/lighting.h"

#include <algorithm>

#include "render/view_estimate.h"

namespace zantir {

namespace {

// The shadow ray starts this many nearSurface off the surface along the normal, clear of the
// estimate that ended the primary ray.
constexpr double kShadowLift = 2.0;
// A shadow ray ends after this distance, the depth of the view volume (from the start depth
// 2.5 to the back limit -2.5), or after this many steps, whichever comes first.
constexpr double kShadowReach = 5.0;
constexpr int kShadowSteps = 512;
// SHADOWS s gives the penumbra a width of (s - 1) / kSoftness per unit of distance along the
// ray: an occluder passed at clearance h after a distance t lets h / (width t) of the light by.
constexpr double kSoftness = 32.0;
// Occlusion samples lie at 1, 2, ... n times this many nearSurface along the normal.
constexpr double kOcclusionSpacing = 4.0;
// Off an open surface the estimate grows by half the distance: r log r / (2 |z'|) is about
// (r - 1) / 2 just outside the unit ball, and the Julia sets' estimates keep that scale.
constexpr double kEstimateSlope = 0.5;

Vec3 along(const Vec3& from, const Vec3& direction, double distance) {
    return from + direction * distance;
}

}  // namespace

double wholePower(double x, int n) {
    double result = 1.0;
    while (n > 0) {
        if ((n & 1) != 0) result = result * x;
        x = x * x;
        n >>= 1;
    }
    return result;
}

double lightFraction(const RenderContext& context, const Vec3& surfaceView, const Vec3& normal,
                     EstimateScope& scope) {
    const double nearSurface = context.nearSurface;
    const double lift = kShadowLift * nearSurface;
    const Vec3 start = along(surfaceView, normal, lift);
    const double width = (context.lighting.shadows - 1) / kSoftness;  // 0 for hard shadows
    Quaternion gradient;
    double fraction = 1.0;
    double travelled = 0.0;
    for (int step = 0; step < kShadowSteps && travelled < kShadowReach; ++step) {
        const double clearance =
            estimateAt(context, along(start, context.lightVector, travelled), gradient, scope);
        if (clearance <= nearSurface) return 0.0;
        // The gap to the surface seen against the cone of the penumbra; only a gap narrower
        // than the cone dims the light, so the quotient stays below 1.
        const double gap = clearance - nearSurface;
        const double cone = width * (travelled + lift);
        if (gap < cone) fraction = std::min(fraction, gap / cone);
        const double next = travelled + clearance;
        if (next == travelled) break;  // a step too small to move: nothing more to learn
        travelled = next;
    }
    return fraction;
}

double ambientAccess(const RenderContext& context, const Vec3& surfaceView, const Vec3& normal,
                     EstimateScope& scope) {
    const Lighting& lighting = context.lighting;
    const double nearSurface = context.nearSurface;
    const double spacing = kOcclusionSpacing * nearSurface;
    Quaternion gradient;
    double occluded = 0.0;
    double weights = 0.0;
    for (int i = 1; i <= lighting.occlusionSamples; ++i) {
        // What the estimate falls short of its growth off an open surface, relative to that
        // growth, is the share of the sample that other parts of the set enclose.
        const double distance = spacing * i;
        const double clearance =
            estimateAt(context, along(surfaceView, normal, distance), gradient, scope);
        const double growth = kEstimateSlope * distance;
        const double shortfall = nearSurface + growth - std::max(clearance, 0.0);
        const double weight = 1.0 / i;  // near samples tell most about the point itself
        if (shortfall > 0) occluded += weight * std::min(1.0, shortfall / growth);
        weights += weight;
    }
    const double access = 1.0 - lighting.occlusionStrength * (occluded / weights);
    return std::clamp(access, 0.0, 1.0);
}

double specularTerm(const RenderContext& context, const Vec3& normal, double diffuseTerm) {
    // The light reflected about the normal, r = 2 (n . l) n - l, against the way to the viewer
    // (+z of the view frame): only its z component counts.
    const double towardsViewer = 2 * diffuseTerm * normal.z - context.lightVector.z;
    return wholePower(std::max(towardsViewer, 0.0), context.lighting.specularExponent);
}

}  // namespace zantir
