#include "render/pixel_tracer.h"

#include <cmath>

#include "fractal/distance_estimate.h"
#include "geometry/frame_change.h"
#include "render/perspective_tracer.h"
#include "render/shading.h"
#include "render/view_estimate.h"

namespace zantir {

PixelTrace tracePixel(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      int column, int row, const StopRequest& stop) {
    if (context.camera) return tracePerspective(context, mapping, column, row, stop);
    PixelTrace result;
    unsigned work = 0;
    auto stopNow = [&] {
        if ((++work & kStopPollMask) != 0 || !stop.givesUpRays()) return false;
        result.stopped = true;
        return true;
    };
    EstimateScope scope;
    const double nearSurface = context.nearSurface;
    Quaternion gradient;

    // The estimate at the current point (its clearance) is the radius of a sphere free of the
    // set: the ray may advance by it. The probe is the point that far down the ray.
    Vec3 current = viewFromGrid(mapping, column, row);
    current.z = sweep.startDepth(column, row);
    double clearance = 0.0;
    double probeClearance = 0.0;
    Vec3 probe = current;
    // A start at or below the back limit ends the march before it begins: the two opening
    // estimates would never be read, and for the finite points of the view they cannot fault,
    // so leaving them out changes nothing that can be seen.
    if (current.z > kBackLimit) {
        clearance = estimateAt(context, current, gradient, scope);
        probe.z = current.z - clearance;
        probeClearance = estimateAt(context, probe, gradient, scope);
    }

    // March: advance while the look-ahead is clear of the surface.
    bool hit = false;
    while (!hit && sweep.startDepth(column, row) > kBackLimit) {
        if (stopNow()) return result;
        if (probeClearance > nearSurface) {
            sweep.carve(column, row, clearance);
            result.carved = true;
            current = probe;
            clearance = probeClearance;
            probe.z = current.z - clearance;
            // A step too small to move the ray in double precision: it has reached the
            // surface as closely as it can (marching on would repeat this state for ever).
            if (probe.z == current.z) {
                hit = true;
                break;
            }
            probeClearance = estimateAt(context, probe, gradient, scope);
        } else {
            hit = true;
        }
    }

    if (hit) {
        // Back off until the current point is clear of the surface. After very many steps the
        // point lies deep inside a region where the estimate is 0 (a low iteration limit makes
        // one of radius up to 100), which steps of a tiny nearSurface would take practically
        // for ever to leave: from there on the step doubles each time. A step too small to
        // move the point would repeat the same estimate for ever.
        double backOff = nearSurface;
        for (long steps = 0; clearance < nearSurface; ++steps) {
            if (stopNow()) return result;
            if (steps >= kPlainBackOffSteps && backOff < kMaxBackOff) backOff = backOff * 2;
            double backedOff = current.z + backOff;
            if (backedOff == current.z) break;
            current.z = backedOff;
            clearance = estimateAt(context, current, gradient, scope);
        }
        // Bisect between the current point and one estimate below it: the probe's depth below
        // the current point moves by a halving step towards where the estimate is nearSurface.
        double probeDepth = clearance;
        double halvingStep = clearance;
        probe = Vec3{current.x, current.y, current.z - probeDepth};
        probeClearance = estimateAt(context, probe, gradient, scope);
        // Once a halving step no longer moves the probe's depth, no smaller one can: the probe
        // and its estimate stay as they are until the step has halved to 0, where the loop
        // ends with the tolerance out of reach. The last probe is then taken at once; the
        // halvings left could only repeat its estimate.
        while (std::fabs(probeClearance - nearSurface) > context.nearTolerance &&
               halvingStep != 0) {
            if (stopNow()) return result;
            halvingStep = halvingStep * kHalf;
            const double before = probeDepth;
            if (probeClearance <= nearSurface) {
                probeDepth = probeDepth - halvingStep;
            } else {
                probeDepth = probeDepth + halvingStep;
            }
            if (probeDepth == before) break;
            probe.z = current.z - probeDepth;
            probeClearance = estimateAt(context, probe, gradient, scope);
        }
        // The gradient is the last probe's, the one the colour belongs to.
        result.colour =
            shade(context, probe, worldFromView(*context.rotation, probe), gradient, scope);
        result.hit = true;
        result.depth = probe.z;
        return result;
    }

    result.colour = missColour(context, row);
    return result;
}

}  // namespace zantir
