#include "fractal/distance_estimate.h"

#include <cfenv>
#include <cmath>

#include "fractal/rescaled_estimate.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__)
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

struct OrbitEnd {
    int n;
    Quaternion z, dz, ddz;
};

#if 0
// The steps two lanes at a time: every operation of a step has a twin, so the pairs
//   a = [z, 2z], b = [z'', z']  give  a·b = [z·z'', (2z)·z'],
//   s = [z', z]                 gives  s² = [z'², z²].
// Each lane performs exactly the designed operations, so the bits are those of the scalar
// loop, at about half the instructions.
inline OrbitEnd iterate(const Quaternion& start, const Quaternion& c, int maxIterations,
                        double bailout) {
    const __m128d half = _mm_set1_pd(0.5);
    // Keeps only the z lane for |z|², so that the idle lane adds nothing that could overflow.
    const __m128d zLane = _mm_castsi128_pd(_mm_set_epi64x(-1, 0));
    const __m128d c0 = _mm_set1_pd(c.r), c1 = _mm_set1_pd(c.i), c2 = _mm_set1_pd(c.j),
                  c3 = _mm_set1_pd(c.k);
    __m128d a0 = _mm_set_pd(2.0 * start.r, start.r), a1 = _mm_set_pd(2.0 * start.i, start.i),
            a2 = _mm_set_pd(2.0 * start.j, start.j), a3 = _mm_set_pd(2.0 * start.k, start.k);
    __m128d b0 = _mm_set_pd(1.0, 0.0), b1 = _mm_setzero_pd(), b2 = _mm_setzero_pd(),
            b3 = _mm_setzero_pd();
    int n = 1;
    while (n < maxIterations) {
        // [z'_m, z_m] from the high lane of b and the low lane of a.
        __m128d s0 = _mm_shuffle_pd(b0, a0, 1), s1 = _mm_shuffle_pd(b1, a1, 1),
                s2 = _mm_shuffle_pd(b2, a2, 1), s3 = _mm_shuffle_pd(b3, a3, 1);
        __m128d q0 = _mm_mul_pd(s0, s0), q1 = _mm_mul_pd(s1, s1), q2 = _mm_mul_pd(s2, s2),
                q3 = _mm_mul_pd(s3, s3);
        __m128d norm = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(_mm_and_pd(q0, zLane), _mm_and_pd(q1, zLane)),
                       _mm_and_pd(q2, zLane)),
            _mm_and_pd(q3, zLane));
        if (_mm_cvtsd_f64(_mm_unpackhi_pd(norm, norm)) >= bailout) break;
        ++n;

        // [z'², z²]
        __m128d twice0 = _mm_add_pd(s0, s0);
        __m128d sq0 = _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(q0, q1), q2), q3);
        __m128d sq1 = _mm_mul_pd(twice0, s1), sq2 = _mm_mul_pd(twice0, s2),
                sq3 = _mm_mul_pd(twice0, s3);

        // [z·z'', (2z)·z'] by the eight-term scheme.
        __m128d t1 = _mm_mul_pd(_mm_sub_pd(a3, a2), _mm_sub_pd(b2, b3));
        __m128d t2 = _mm_mul_pd(_mm_add_pd(a0, a1), _mm_add_pd(b0, b1));
        __m128d t3 = _mm_mul_pd(_mm_sub_pd(a0, a1), _mm_add_pd(b2, b3));
        __m128d t4 = _mm_mul_pd(_mm_add_pd(a3, a2), _mm_sub_pd(b0, b1));
        __m128d t5 = _mm_mul_pd(_mm_sub_pd(a3, a1), _mm_sub_pd(b1, b2));
        __m128d t6 = _mm_mul_pd(_mm_add_pd(a3, a1), _mm_add_pd(b1, b2));
        __m128d t7 = _mm_mul_pd(_mm_add_pd(a0, a2), _mm_sub_pd(b0, b3));
        __m128d t8 = _mm_mul_pd(_mm_sub_pd(a0, a2), _mm_add_pd(b0, b3));
        __m128d sum = _mm_add_pd(_mm_add_pd(t6, t7), t8);
        __m128d h = _mm_mul_pd(_mm_add_pd(t5, sum), half);
        __m128d p0 = _mm_sub_pd(_mm_add_pd(t1, h), t6);
        __m128d p1 = _mm_sub_pd(_mm_add_pd(t2, h), sum);
        __m128d p2 = _mm_sub_pd(_mm_add_pd(t3, h), t8);
        __m128d p3 = _mm_sub_pd(_mm_add_pd(t4, h), t7);

        // v = [z'² + z·z'', z² + c], w = [2·v_lo, v_hi] = [new z'', new z].
        auto advance = [](__m128d sq, __m128d p, __m128d cc, __m128d& a, __m128d& b) {
            __m128d v = _mm_add_pd(sq, _mm_move_sd(cc, p));
            __m128d w = _mm_move_sd(v, _mm_add_pd(v, v));
            __m128d zz = _mm_unpackhi_pd(w, w);
            a = _mm_move_sd(_mm_add_pd(zz, zz), zz);
            b = _mm_move_sd(p, w);
        };
        advance(sq0, p0, c0, a0, b0);
        advance(sq1, p1, c1, a1, b1);
        advance(sq2, p2, c2, a2, b2);
        advance(sq3, p3, c3, a3, b3);
    }
    auto low = [](__m128d x) { return _mm_cvtsd_f64(x); };
    auto high = [](__m128d x) { return _mm_cvtsd_f64(_mm_unpackhi_pd(x, x)); };
    return OrbitEnd{n,
                    {low(a0), low(a1), low(a2), low(a3)},
                    {high(b0), high(b1), high(b2), high(b3)},
                    {low(b0), low(b1), low(b2), low(b3)}};
}
#else
inline OrbitEnd iterate(const Quaternion& start, const Quaternion& c, int maxIterations,
                        double bailout) {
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
    return OrbitEnd{n, z, dz, ddz};
}
#endif

// Kept out of line so that none of its arithmetic can be moved across the mode switches.
[[gnu::noinline]] double plainEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                                       Quaternion& gradient, int maxIterations, double bailout) {
    const OrbitEnd o = iterate(start, juliaConstant, maxIterations, bailout);
    const Quaternion& z = o.z;
    const Quaternion& dz = o.dz;
    const Quaternion& ddz = o.ddz;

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
    if (o.n == maxIterations) return 0.0;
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
