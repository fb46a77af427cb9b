#include "render/pixel_tracer.h"

#include <cmath>

#include "fractal/distance_estimate.h"

namespace zantir {

namespace {

constexpr double kBailout = static_cast<float>(10000.0);
constexpr double kBackLimit = -2.5;
constexpr float kHalf = 0.5f;
// Far past double precision: the bisection has stopped moving long before.
constexpr int kMaxHalvings = 100;
// Back-off steps of nearSurface before the step grows; far more than a start point within
// nearSurface of the surface needs. The grown step stays far from overflowing.
constexpr int kPlainBackOffSteps = 1024;
constexpr double kMaxBackOff = 1e200;

// The estimate at view-frame point p, with its world point and the gradient there.
inline double estimate(const RenderContext& context, const Vec3& p, Vec3& world,
                       Quaternion& gradient, EstimateScope& scope) {
    world = context.rotation->inverse(p);
    Quaternion q{world.x, world.y, world.z, 0.0};
    return distanceEstimate(q, context.juliaConstant, gradient, context.maxIterations, kBailout,
                            scope);
}

// A unit normal; an enormous gradient is scaled down first so that its square stays finite.
inline Vec3 unitNormal(Vec3 n) {
    constexpr double kLarge = 1e150;
    if (std::fabs(n.x) > kLarge || std::fabs(n.y) > kLarge || std::fabs(n.z) > kLarge) {
        n = Vec3{std::ldexp(n.x, -600), std::ldexp(n.y, -600), std::ldexp(n.z, -600)};
    }
    return normalised(n);
}

Color shade(const RenderContext& context, const Vec3& surfacePoint, const Quaternion& gradient) {
    Vec3 normal = unitNormal(context.rotation->forward(Vec3{gradient.r, gradient.i, gradient.j}));
    double diffuseTerm = dot(context.lightVector, normal);
    if (diffuseTerm < 0) diffuseTerm = 0;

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

Color background(const RenderContext& context, double t) {
    float top = static_cast<float>(1 - t);
    float bottom = static_cast<float>(t);
    const Color& a = context.backgroundTop;
    const Color& b = context.backgroundBottom;
    return Color{top * a.r + bottom * b.r, top * a.g + bottom * b.g, top * a.b + bottom * b.b};
}

}  // namespace

PixelTrace tracePixel(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      int column, int row) {
    PixelTrace result;
    EstimateScope scope;
    const double nearSurface = context.nearSurface;
    Quaternion gradient;
    Vec3 world, probeWorld;

    Vec3 current = mapping.inverse(Vec3{static_cast<double>(column), static_cast<double>(row), 0});
    current.z = sweep.startDepth(column, row);
    double d1 = 0.0;
    double d2 = 0.0;
    Vec3 probe = current;
    // A start at or below the back limit ends the march before it begins: the two opening
    // estimates would never be read, and for the finite points of the view they cannot fault,
    // so leaving them out changes nothing that can be seen.
    if (current.z > kBackLimit) {
        d1 = estimate(context, current, world, gradient, scope);
        probe.z = current.z - d1;
        d2 = estimate(context, probe, probeWorld, gradient, scope);
    }

    // March: advance while the look-ahead is clear of the surface.
    bool hit = false;
    while (!hit && sweep.startDepth(column, row) > kBackLimit) {
        if (d2 > nearSurface) {
            sweep.carve(column, row, d1);
            result.carved = true;
            current = probe;
            d1 = d2;
            probe.z = current.z - d1;
            // A step too small to move the ray in double precision: it has reached the
            // surface as closely as it can (marching on would repeat this state for ever).
            if (probe.z == current.z) {
                hit = true;
                break;
            }
            d2 = estimate(context, probe, probeWorld, gradient, scope);
        } else {
            hit = true;
        }
    }

    if (hit) {
        // Back off until the current point is clear of the surface. Beyond a few steps the
        // point lies deep inside a region where the estimate is 0 (a low iteration limit makes
        // one of radius up to 100), which steps of a tiny nearSurface would take practically
        // for ever to leave: from there on the step doubles each time.
        double backOff = nearSurface;
        for (int steps = 0; d1 < nearSurface; ++steps) {
            if (steps >= kPlainBackOffSteps && backOff < kMaxBackOff) backOff = backOff * 2;
            double backedOff = current.z + backOff;
            if (backedOff == current.z) break;
            current.z = backedOff;
            d1 = estimate(context, current, world, gradient, scope);
        }
        // Bisect between the current point and one estimate below it.
        double t = d1;
        double s = d1;
        probe = Vec3{current.x, current.y, current.z - t};
        d2 = estimate(context, probe, probeWorld, gradient, scope);
        for (int halvings = 0;
             std::fabs(d2 - nearSurface) > context.nearTolerance && halvings < kMaxHalvings;
             ++halvings) {
            s = s * kHalf;
            if (d2 <= nearSurface) {
                t = t - s;
            } else {
                t = t + s;
            }
            probe.z = current.z - t;
            d2 = estimate(context, probe, probeWorld, gradient, scope);
        }
        result.colour = shade(context, probeWorld, gradient);
        return result;
    }

    if (context.backgroundMode != 2) {
        result.noBackground = true;
        return result;
    }
    // The row's place in the image, at the centre of the rays of its line when antialiased.
    double rays = context.antialias;
    double imageRow = (row - (rays - 1) / 2) / rays;
    result.colour = background(context, imageRow / context.output->height);
    return result;
}

}  // namespace zantir
