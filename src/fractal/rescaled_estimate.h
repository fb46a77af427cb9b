#pragma once

#include "geometry/quaternion.h"

namespace zantir {

#include "fractal/orbit_text-inl.h"  // IWYU pragma: export

// The end of an orbit, with z' and z'' carried scaled by a power of two: the true z' is
// dz·2^exponent and the true z'' is ddz·2^(2·exponent).
struct ScaledOrbit {
    int n = 1;
    int exponent = 0;
    Quaternion z, dz, ddz;
};

// The iteration of distanceEstimate (text::orbitStep). `afterStep(dz, ddz, exponent)` runs after
// every step.
template <typename AfterStep>
inline ScaledOrbit iterateOrbit(const Quaternion& start, const Quaternion& c, int maxIterations,
                                double bailout, AfterStep afterStep) {
    Quaternion z = start;
    Quaternion dz{1.0, 0.0, 0.0, 0.0};
    Quaternion ddz{};
    int e = 0;
    int n = 1;
    while (n < maxIterations) {
        if (normSquared(z) >= bailout) break;
        ++n;
        text::orbitStep<ScalarLanes>(z, dz, ddz, c);
        afterStep(dz, ddz, e);
    }
    return ScaledOrbit{n, e, z, dz, ddz};
}

// The iteration of distanceEstimate with z' and z'' rescaled by exact powers of two whenever
// they leave a safe range, so that no step can overflow. z and n come out exactly as in the
// plain iteration.
ScaledOrbit iterateScaled(const Quaternion& start, const Quaternion& juliaConstant,
                          int maxIterations, double bailout);

// The estimate and gradient of an orbit, formed with the exponents taken out so that nothing
// overflows; they agree with the plain formulas to rounding wherever those stay in range, and
// the estimate keeps the plain bits when the orbit is unscaled and its own arithmetic stays in
// range. An orbit whose z cannot be held in doubles is far away: a large finite estimate and
// the gradient along `start`. An enormous gradient is scaled down to a largest component
// between 1 and 2, since only its direction is used. Expects no NaN; run it with the traps
// masked (only a constant near the largest double, overflowing z, raises a flag).
double finishScaled(const ScaledOrbit& orbit, const Quaternion& start, Quaternion& gradient,
                    int maxIterations);

}  // namespace zantir
