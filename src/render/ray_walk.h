#pragma once

#include "fractal/estimate_scope.h"
#include "geometry/color.h"
#include "geometry/quaternion.h"
#include "geometry/transform.h"
#include "geometry/vec3.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"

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

    // Whether the ray waits for the estimate of question(); once not, its colour is known.
    bool asking() const { return phase != Phase::Done; }
    // The world point (as a quaternion) whose estimate the ray waits for.
    const Quaternion& question() const { return asked; }
    // The estimate and gradient at question(); the ray goes on to its next question or its end.
    void answer(double estimate, const Quaternion& gradient);
    // True once every kStopPollMask + 1 calls: when a ray of very many estimates is to look at
    // the stop request, so that a stop never waits long for a slow ray.
    bool slow() { return (++work & kStopPollMask) == 0; }

    // The colour of the finished ray; for a hit, the view-frame depth of the shaded point.
    const Color& colour() const { return result; }
    bool hit() const { return surface; }
    double depth() const { return askedView.z; }
    // Whether some ray of this walk has carved the sweep buffer.
    bool carved() const { return carvedAny; }

  private:
    enum class Phase { First, March, BackOff, Bisect, Done };

    void ask(const Vec3& p, Phase next);
    void step(double estimate);
    void march();
    void backOffOrBisect();
    void bisect();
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
    // The estimate at the current point (its clearance) is the radius of a sphere free of the
    // set: the ray may advance by it. The probe is the point that far down the ray.
    Vec3 current, probe, askedView, askedWorld;
    Quaternion asked, gradient;
    // The point of the last answer and its estimate: a question asked again (the first probe of
    // the bisection is often the march's last) is answered from it, with the same bits.
    Vec3 answeredView;
    double answered = 0;
    bool hasAnswer = false;
    bool repeated = false;
    double clearance = 0, probeClearance = 0, probeDepth = 0, halvingStep = 0, backOff = 0;
    long backOffSteps = 0;
    unsigned work = 0;
    bool carvedAny = false;
    bool surface = false;
    Color result;
};

}  // namespace zantir
