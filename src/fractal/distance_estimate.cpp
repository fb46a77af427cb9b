#include "fractal/distance_estimate.h"

#include <cfenv>
#include <cmath>

#include "fractal/rescaled_estimate.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <xmmintrin.h>
#define ZANTIR_USE_MXCSR 1
#endif

namespace zantir {

// Why the estimate runs under masked traps: the process treats overflow, invalid operations
// and division by zero as fatal, yet long-bounded orbits legitimately drive z' and z'' past the
// range of a double once the limit reaches a few hundred steps, and a tiny r' underflows r'^3
// to zero. Testing magnitudes inside the loop would slow every step of every ray; instead the
// plain computation runs with the three traps masked and the sticky flags cleared, and only
// when a flag comes back set is the call redone by the rescaled computation. Calls that raise
// nothing therefore return exactly the bits of the plain arithmetic, at the cost of two MXCSR
// accesses. A NaN argument is a fault of the caller, not of the orbit, and is raised again.

namespace {

// Kept out of line so that none of its arithmetic can be moved across the mode switches.
[[gnu::noinline]] double plainEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                                       Quaternion& gradient, int maxIterations, double bailout) {
    const Quaternion c = juliaConstant;
    Quaternion z = start;
    Quaternion dz{1.0, 0.0, 0.0, 0.0};
    Quaternion ddz{};
    int n = 1;
    while (n < maxIterations) {
        if (normSquared(z) >= bailout) break;
        ++n;
        // All three from the values before this step.
        Quaternion ddzNext = 2.0 * (square(dz) + multiply(z, ddz));
        dz = multiply(2.0 * z, dz);
        ddz = ddzNext;
        z = square(z) + c;
    }

    double r = std::sqrt(normSquared(z));
    double rd = std::sqrt(normSquared(dz));
    if (r == 0.0 || rd == 0.0) {
        gradient = Quaternion{};
        return 0.0;
    }
    double l = std::log(r);
    double k = (1.0 + l) / ((2.0 * r) * rd);
    double m = (r * l) / (((2.0 * rd) * rd) * rd);
    Quaternion p = conjugateProduct(dz, z);
    Quaternion q = conjugateProduct(ddz, dz);
    gradient = Quaternion{k * p.r - m * q.r, k * p.i - m * q.i, k * p.j - m * q.j,
                          k * p.k - m * q.k};
    if (n == maxIterations) return 0.0;
    return (r * l) / (2.0 * rd);
}

bool hasNaN(const Quaternion& q) {
    return std::isnan(q.r) || std::isnan(q.i) || std::isnan(q.j) || std::isnan(q.k);
}

// The redo after a fault flag; runs with the traps still masked. Sets `genuine` for a fault
// that no rescaling can explain.
[[gnu::noinline, gnu::cold]] double recoverEstimate(const Quaternion& start,
                                                    const Quaternion& juliaConstant,
                                                    Quaternion& gradient, int maxIterations,
                                                    double bailout, bool& genuine) {
    genuine = hasNaN(start) || hasNaN(juliaConstant) || std::isnan(bailout);
    if (genuine) {
        gradient = Quaternion{};
        return 0.0;
    }
    return rescaledDistanceEstimate(start, juliaConstant, gradient, maxIterations, bailout);
}

}  // namespace

double distanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                        Quaternion& gradient, int maxIterations, double bailout) {
    bool genuine = false;
    double result;
#ifdef ZANTIR_USE_MXCSR
    constexpr unsigned kFaultFlags = _MM_EXCEPT_INVALID | _MM_EXCEPT_DIV_ZERO | _MM_EXCEPT_OVERFLOW;
    constexpr unsigned kFaultMasks = _MM_MASK_INVALID | _MM_MASK_DIV_ZERO | _MM_MASK_OVERFLOW;
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved | kFaultMasks) & ~static_cast<unsigned>(_MM_EXCEPT_MASK));
    result = plainEstimate(start, juliaConstant, gradient, maxIterations, bailout);
    if ((_mm_getcsr() & kFaultFlags) != 0) {
        result = recoverEstimate(start, juliaConstant, gradient, maxIterations, bailout, genuine);
    }
    _mm_setcsr(saved);
#else
    std::fenv_t saved;
    std::feholdexcept(&saved);
    result = plainEstimate(start, juliaConstant, gradient, maxIterations, bailout);
    if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0) {
        result = recoverEstimate(start, juliaConstant, gradient, maxIterations, bailout, genuine);
    }
    std::fesetenv(&saved);
#endif
    if (genuine) std::feraiseexcept(FE_INVALID);
    return result;
}

}  // namespace zantir
