#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "fractal/estimate_scope.h"
#include "geometry/color.h"
#include "geometry/quaternion.h"
#include "geometry/rotation_frame.h"
#include "geometry/transform.h"
#include "geometry/vec3.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"
#include "render/view_estimate.h"

namespace zantir {

// The constants of the march along one ray.
inline constexpr double kBackLimit = -2.5;
// The front of the view volume, where the parallel camera's rays enter it.
inline constexpr double kFrontDepth = 2.5;
inline constexpr float kHalf = 0.5f;
// Back-off steps of nearSurface before the step starts to grow: a count, so that the bytes
// never depend on the machine. Plain steps leave every region of estimate 0 that they can
// leave within about a second; only a tiny nearSurface in such a region reaches the count.
// The grown step stays far from overflowing.
inline constexpr long kPlainBackOffSteps = long{1} << 20;
inline constexpr double kMaxBackOff = 1e200;
// Estimates between two looks at the stop request: a fraction of a millisecond.
inline constexpr unsigned kStopPollMask = 1023;

// The search along the ray of one grid point, cut wherever it needs an estimate: it asks for
// the estimate of one point (question()) and goes on when the answer comes (answer()). Every
// tracer walks its rays through this one statement of the rules, whether it answers one ray at
// a time or many side by side, so all of them give the same colours:
// - march: from the start depth the ray advances by the estimate while the estimate one step
//   ahead (the probe's) stays above nearSurface, carving the sweep buffer as it goes;
// - back-off: once the probe is that close, the current point moves back until it is clear of
//   the surface;
// - bisection: the probe's depth below the current point moves by halving steps towards where
//   the estimate is nearSurface, and the last probe is shaded.
// A walk may take pixel after pixel; it touches only the sweep cells of its own column.
class RayWalk {
  public:
    RayWalk(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
            EstimateScope& scope);

    // Starts the ray of grid point (column, row).
    void begin(int column, int row);

    // The colours a miss takes in rows [firstRow, firstRow + rows), missColour's for each row,
    // made ready by the caller (a walk down a column misses row after row); rows outside them
    // are coloured as they come. `colours` must outlive the walk's rays.
    void takeMissColours(const Color* colours, int firstRow, int rows);

    // Whether the ray waits for the estimate of question(); once not, its colour is known.
    bool asking() const { return phase != Phase::Done; }
    // The world point (as a quaternion) whose estimate the ray waits for.
    const Quaternion& question() const { return asked; }
    // The estimate and gradient at question(); the ray goes on to its next question or its end.
    // Inline, with the steps it takes: the lane tracer answers every estimate through it.
    void answer(double estimate, const Quaternion& gradient);
    // True once every kStopPollMask + 1 calls: when a ray of very many estimates is to look at
    // the stop request, so that a stop never waits long for a slow ray.
    bool slow() { return (++work & kStopPollMask) == 0; }

    // The colour of the finished ray; for a hit, the view-frame depth of the shaded point.
    const Color& colour() const { return result; }
    bool hit() const { return surface; }
    double depth() const { return askedZ; }
    // Whether some ray of this walk has carved the sweep buffer.
    bool carved() const { return carvedAny; }

  private:
    enum class Phase { First, March, BackOff, Bisect, Done };

    void ask(double z, Phase next);
    void step(double estimate, const Quaternion& gradient);
    void march();
    void backOffOrBisect();
    void bisect(const Quaternion& gradient);
    void shadeProbe(const Quaternion& gradient);
    void miss();

    const RenderContext& context;
    SweepBuffer& sweep;
    const Transform& mapping;
    EstimateScope& scope;
    const double nearSurface;
    const bool gridFromSweep;  // the sweep's tables give the ray's view-plane start
    int column = 0;
    int row = 0;
    Phase phase = Phase::Done;
    // The ray runs along the view frame's z at the (x, y) of its grid point: its points are the
    // depths along `line`. The estimate at the current point (its clearance) is the radius of a
    // sphere free of the set: the ray may advance by it. The probe is the point that far down.
    RotationFrame::Line line;
    double viewX = 0, viewY = 0;
    double currentZ = 0, probeZ = 0, askedZ = 0;
    Quaternion asked;
    // The depth of the last answer and its estimate: a question asked again (the first probe
    // of the bisection is often the march's last) is answered from it, with the same bits.
    double answeredZ = 0;
    double answered = 0;
    bool hasAnswer = false;
    bool repeated = false;
    double clearance = 0, probeClearance = 0, probeDepth = 0, halvingStep = 0, backOff = 0;
    long backOffSteps = 0;
    unsigned work = 0;
    const Color* missColours = nullptr;
    int missFirst = 0, missRows = 0;
    bool carvedAny = false;
    bool surface = false;
    Color result;
};

inline void RayWalk::answer(double d, const Quaternion& g) {
    // The gradient is passed on, not kept: the one shaded is that of the last probe's answer,
    // which a question asked again shares.
    answeredZ = askedZ;
    answered = d;
    hasAnswer = true;
    step(d, g);
    while (repeated) {
        repeated = false;
        step(answered, g);
    }
}

inline void RayWalk::step(double d, const Quaternion& g) {
    switch (phase) {
        case Phase::First:
            clearance = d;
            probeZ = currentZ - clearance;
            ask(probeZ, Phase::March);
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
            bisect(g);
            return;
        case Phase::Done:
            return;
    }
}

inline void RayWalk::ask(double z, Phase next) {
    // The estimate is a function of the point alone: the same point needs no second one. Every
    // point of the ray shares its x and y.
    repeated =
        hasAnswer && std::bit_cast<std::uint64_t>(z) == std::bit_cast<std::uint64_t>(answeredZ);
    askedZ = z;
    asked = worldQuaternion(context, line.at(z));
    phase = next;
}

inline void RayWalk::march() {
    // Carving may lower this ray's own start depth to the back limit: then it is a miss.
    if (sweep.startDepth(column, row) <= kBackLimit) {
        miss();
        return;
    }
    if (probeClearance > nearSurface) {
        sweep.carve(column, row, clearance);
        carvedAny = true;
        currentZ = probeZ;
        clearance = probeClearance;
        probeZ = currentZ - clearance;
        // A step too small to move the ray in double precision: it has reached the surface as
        // closely as it can (marching on would repeat this state for ever).
        if (probeZ != currentZ) {
            ask(probeZ, Phase::March);
            return;
        }
    }
    backOff = nearSurface;
    backOffSteps = 0;
    backOffOrBisect();
}

inline void RayWalk::backOffOrBisect() {
    // Back off until the current point is clear of the surface. After very many steps the
    // point lies deep inside a region where the estimate is 0 (a low iteration limit makes one
    // of radius up to 100), which steps of a tiny nearSurface would take practically for ever
    // to leave: from there on the step doubles each time. A step too small to move the point
    // would repeat the same estimate for ever.
    if (clearance < nearSurface) {
        if (backOffSteps >= kPlainBackOffSteps && backOff < kMaxBackOff) backOff = backOff * 2;
        const double backedOff = currentZ + backOff;
        if (backedOff != currentZ) {
            currentZ = backedOff;
            ask(currentZ, Phase::BackOff);
            return;
        }
    }
    // Bisect between the current point and one estimate below it.
    probeDepth = clearance;
    halvingStep = clearance;
    probeZ = currentZ - probeDepth;
    ask(probeZ, Phase::Bisect);
}

inline void RayWalk::bisect(const Quaternion& g) {
    // Once a halving step no longer moves the probe's depth, no smaller one can: the probe and
    // its estimate would stay as they are until the step has halved to 0, where the search ends
    // with the tolerance out of reach. The last probe is then taken at once; the halvings left
    // could only repeat its estimate.
    if (std::fabs(probeClearance - nearSurface) > context.nearTolerance && halvingStep != 0) {
        halvingStep = halvingStep * kHalf;
        const double before = probeDepth;
        // Down by the step where the probe is within nearSurface, else up: a - h is a + (-h)
        // to the bit, and the choice of sign needs no branch.
        const double towards = probeClearance <= nearSurface ? -halvingStep : halvingStep;
        probeDepth = probeDepth + towards;
        if (probeDepth != before) {
            probeZ = currentZ - probeDepth;
            ask(probeZ, Phase::Bisect);
            return;
        }
    }
    shadeProbe(g);
}

}  // namespace zantir
