#include "render/ray_walk.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "geometry/frame_change.h"
#include "render/shading.h"
#include "render/view_estimate.h"

namespace zantir {

RayWalk::RayWalk(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                 EstimateScope& scope)
    : context(context),
      sweep(sweep),
      mapping(mapping),
      scope(scope),
      nearSurface(context.nearSurface),
      gridFromSweep(sweep.mapsWith(mapping)) {}

void RayWalk::begin(int c, int r) {
    column = c;
    row = r;
    work = 0;
    surface = false;
    hasAnswer = false;
    current = gridFromSweep ? sweep.viewPoint(c, r) : viewFromGrid(mapping, c, r);
    current.z = sweep.startDepth(c, r);
    // A start at or below the back limit ends the march before it begins: the two opening
    // estimates would never be read, and for the finite points of the view they cannot fault,
    // so leaving them out changes nothing that can be seen.
    if (current.z > kBackLimit) {
        ask(current, Phase::First);
    } else {
        miss();
    }
}

void RayWalk::answer(double d, const Quaternion& g) {
    // The gradient kept is the last one asked for: that of the shaded probe in the end.
    gradient = g;
    answeredView = askedView;
    answered = d;
    hasAnswer = true;
    step(d);
    while (repeated) {
        repeated = false;
        step(answered);
    }
}

void RayWalk::step(double d) {
    switch (phase) {
        case Phase::First:
            clearance = d;
            probe = Vec3{current.x, current.y, current.z - clearance};
            ask(probe, Phase::March);
            return;
        case Phase::March:
            probeClearance = d;
            march();
            return;
        case Phase::BackOff:
            clearance = d;
            ++backOffSteps;
            backOffOrBisect();
            return;
        case Phase::Bisect:
            probeClearance = d;
            bisect();
            return;
        case Phase::Done:
            return;
    }
}

namespace {

bool sameBits(const Vec3& a, const Vec3& b) {
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
           std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
}

}  // namespace

void RayWalk::ask(const Vec3& p, Phase next) {
    // The estimate is a function of the point alone: the same point needs no second one.
    repeated = hasAnswer && sameBits(p, answeredView);
    askedView = p;
    askedWorld = worldFromView(*context.rotation, p);
    asked = worldQuaternion(context, askedWorld);
    phase = next;
}

void RayWalk::march() {
    // Carving may lower this ray's own start depth to the back limit: then it is a miss.
    if (sweep.startDepth(column, row) <= kBackLimit) {
        miss();
        return;
    }
    if (probeClearance > nearSurface) {
        sweep.carve(column, row, clearance);
        carvedAny = true;
        current = probe;
        clearance = probeClearance;
        probe.z = current.z - clearance;
        // A step too small to move the ray in double precision: it has reached the surface as
        // closely as it can (marching on would repeat this state for ever).
        if (probe.z != current.z) {
            ask(probe, Phase::March);
            return;
        }
    }
    backOff = nearSurface;
    backOffSteps = 0;
    backOffOrBisect();
}

void RayWalk::backOffOrBisect() {
    // Back off until the current point is clear of the surface. After very many steps the
    // point lies deep inside a region where the estimate is 0 (a low iteration limit makes one
    // of radius up to 100), which steps of a tiny nearSurface would take practically for ever
    // to leave: from there on the step doubles each time. A step too small to move the point
    // would repeat the same estimate for ever.
    if (clearance < nearSurface) {
        if (backOffSteps >= kPlainBackOffSteps && backOff < kMaxBackOff) backOff = backOff * 2;
        const double backedOff = current.z + backOff;
        if (backedOff != current.z) {
            current.z = backedOff;
            ask(current, Phase::BackOff);
            return;
        }
    }
    // Bisect between the current point and one estimate below it.
    probeDepth = clearance;
    halvingStep = clearance;
    probe = Vec3{current.x, current.y, current.z - probeDepth};
    ask(probe, Phase::Bisect);
}

void RayWalk::bisect() {
    // Once a halving step no longer moves the probe's depth, no smaller one can: the probe and
    // its estimate would stay as they are until the step has halved to 0, where the search ends
    // with the tolerance out of reach. The last probe is then taken at once; the halvings left
    // could only repeat its estimate.
    if (std::fabs(probeClearance - nearSurface) > context.nearTolerance && halvingStep != 0) {
        halvingStep = halvingStep * kHalf;
        const double before = probeDepth;
        if (probeClearance <= nearSurface) {
            probeDepth = probeDepth - halvingStep;
        } else {
            probeDepth = probeDepth + halvingStep;
        }
        if (probeDepth != before) {
            probe.z = current.z - probeDepth;
            ask(probe, Phase::Bisect);
            return;
        }
    }
    result = shade(context, askedView, askedWorld, gradient, scope);
    surface = true;
    phase = Phase::Done;
}

void RayWalk::miss() {
    result = missColour(context, row);
    phase = Phase::Done;
}

}  // namespace zantir
