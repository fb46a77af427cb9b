#include "fractal/distance_estimate.h"

#include <cfenv>
#include <cmath>

#include "fractal/estimate_scope.h"
#include "fractal/rescaled_estimate.h"
#include "math/correct_log.h"

namespace zantir {

// Why the estimate runs under masked traps: the process treats overflow, invalid operations
// and division by zero as fatal, yet sound orbits can leave the range of a double once the
// limit is large: r' of a point drawn into an attracting cycle shrinks until r'^3 is 0, and the
// derivatives of long-bounded or huge orbits overflow. Testing magnitudes inside the loop would
// slow every step of every ray; instead the plain computation runs with the three traps masked
// and the sticky flags cleared, and the flags are read after the steps and after the final
// formulas. Calls that raise nothing return exactly the bits of the plain arithmetic, at the
// cost of a few control register accesses; a fault in the final formulas is mended from the orbit
// already computed, one in the steps by the rescaled iteration. A NaN argument is a fault of the
// caller, not of the orbit, and is raised again once the caller's mode is back.

namespace {

// Both plain parts are kept out of line so that none of their arithmetic can be moved across
// the mode switches and flag reads around the calls.
[[gnu::noinline]] ScaledOrbit plainOrbit(const Quaternion& start, const Quaternion& c,
                                         int maxIterations, double bailout) {
    return iterateOrbit(start, c, maxIterations, bailout, [](Quaternion&, Quaternion&, int&) {});
}

// The estimate and gradient from the end of the orbit (text::finalFormulas), zero for an orbit
// that stays bounded. Its estimate is formed in every case: where that quotient overflows, the
// gradient's r·l / (2r'³) does too (its divisor is not larger while r' <= 1, and beyond that
// only an infinite r·l could), so it raises no flag of its own.
[[gnu::noinline]] double plainFinish(const ScaledOrbit& o, Quaternion& gradient,
                                     int maxIterations) {
    const double r = std::sqrt(normSquared(o.z));
    const double rd = std::sqrt(normSquared(o.dz));
    if (r == 0.0 || rd == 0.0) {
        gradient = Quaternion{};
        return 0.0;
    }
    const double l = math::log(r);
    const double estimate = text::finalFormulas<ScalarLanes>(o.z, o.dz, o.ddz, r, rd, l, gradient);
    if (o.n == maxIterations) return 0.0;
    return estimate;
}

bool hasNaN(const Quaternion& q) {
    return std::isnan(q.r) || std::isnan(q.i) || std::isnan(q.j) || std::isnan(q.k);
}

// After a fault flag, with the traps still masked. A fault in the final formulas alone is
// mended from the orbit already computed; one in the steps needs the rescaled iteration. Sets
// `genuine` for a fault that no rescaling can explain.
[[gnu::noinline, gnu::cold]] double recover(const Quaternion& start, const Quaternion& c,
                                            const ScaledOrbit& orbit, bool stepsFaulted,
                                            Quaternion& gradient, int maxIterations, double bailout,
                                            bool& genuine) {
    genuine = hasNaN(start) || hasNaN(c) || std::isnan(bailout);
    if (genuine) {
        gradient = Quaternion{};
        return 0.0;
    }
    if (!stepsFaulted) return finishScaled(orbit, start, gradient, maxIterations);
    return finishScaled(iterateScaled(start, c, maxIterations, bailout), start, gradient,
                        maxIterations);
}

}  // namespace

double distanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                        Quaternion& gradient, int maxIterations, double bailout) {
    EstimateScope scope;
    return distanceEstimate(start, juliaConstant, gradient, maxIterations, bailout, scope);
}

#ifdef ZANTIR_DIRECT_FP_FLAGS

namespace {

[[gnu::noinline, gnu::cold]] double mend(const Quaternion& start, const Quaternion& c,
                                         const ScaledOrbit& orbit, bool stepsFaulted,
                                         Quaternion& gradient, int maxIterations, double bailout,
                                         EstimateScope& scope) {
    bool genuine = false;
    double result =
        recover(start, c, orbit, stepsFaulted, gradient, maxIterations, bailout, genuine);
    scope.clear();
    if (genuine) scope.raiseInCallerMode(FE_INVALID);
    return result;
}

}  // namespace

double distanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                        Quaternion& gradient, int maxIterations, double bailout,
                        EstimateScope& scope) {
    scope.checkCaller();
    const ScaledOrbit orbit = plainOrbit(start, juliaConstant, maxIterations, bailout);
    if (EstimateScope::faulted()) {
        return mend(start, juliaConstant, orbit, true, gradient, maxIterations, bailout, scope);
    }
    return finishEstimate(start, juliaConstant, orbit, gradient, maxIterations, bailout, scope);
}

double finishEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                      const ScaledOrbit& orbit, Quaternion& gradient, int maxIterations,
                      double bailout, EstimateScope& scope) {
    double result = plainFinish(orbit, gradient, maxIterations);
    if (EstimateScope::faulted()) {
        return mend(start, juliaConstant, orbit, false, gradient, maxIterations, bailout, scope);
    }
    return result;
}

#else

// Without direct access to the control register every estimate switches the environment.
double distanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                        Quaternion& gradient, int maxIterations, double bailout, EstimateScope&) {
    bool genuine = false;
    double result;
    std::fenv_t saved;
    std::feholdexcept(&saved);
    auto faulted = [] { return std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0; };
    const ScaledOrbit orbit = plainOrbit(start, juliaConstant, maxIterations, bailout);
    const bool stepsFaulted = faulted();
    if (!stepsFaulted) result = plainFinish(orbit, gradient, maxIterations);
    if (stepsFaulted || faulted()) {
        result = recover(start, juliaConstant, orbit, stepsFaulted, gradient, maxIterations,
                         bailout, genuine);
    }
    std::fesetenv(&saved);
    if (genuine) std::feraiseexcept(FE_INVALID);
    return result;
}

#endif

}  // namespace zantir
