#include "fractal/vector_estimate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fractal/distance_estimate.h"
#include "math/correct_log.h"

// The orbit steps are compiled once for every instruction set Highway knows and the widest
// one the machine has is chosen at run time. Only separate IEEE operations are used, in the
// scalar estimator's order (no fused multiply-add), so every lane rounds as the scalar code
// does; the final formulas too, with the correctly rounded logarithm of every lane.
#if defined(ZANTIR_HAVE_HWY) && defined(ZANTIR_USE_MXCSR)
#define ZANTIR_VECTOR_ORBITS 1
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fractal/vector_estimate.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "math/log_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zantir {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::CappedTag<double, kMaxBatch>;
using V = hn::Vec<D>;

struct VQ {
    V r, i, j, k;
};

HWY_INLINE VQ plus(const VQ& a, const VQ& b) {
    return {a.r + b.r, a.i + b.i, a.j + b.j, a.k + b.k};
}

HWY_INLINE VQ times(V s, const VQ& a) {
    return {s * a.r, s * a.i, s * a.j, s * a.k};
}

// As square() of the quaternion header: the real part left to right, 2·a.r first.
HWY_INLINE VQ squared(V two, const VQ& a) {
    V twoR = two * a.r;
    return {((a.r * a.r - a.i * a.i) - a.j * a.j) - a.k * a.k, twoR * a.i, twoR * a.j, twoR * a.k};
}

// As multiply() of the quaternion header: eight products and one halving.
HWY_INLINE VQ product(V half, const VQ& a, const VQ& b) {
    V t1 = (a.k - a.j) * (b.j - b.k);
    V t2 = (a.r + a.i) * (b.r + b.i);
    V t3 = (a.r - a.i) * (b.j + b.k);
    V t4 = (a.k + a.j) * (b.r - b.i);
    V t5 = (a.k - a.i) * (b.i - b.j);
    V t6 = (a.k + a.i) * (b.i + b.j);
    V t7 = (a.r + a.j) * (b.r - b.k);
    V t8 = (a.r - a.j) * (b.r + b.k);
    V s = (t6 + t7) + t8;
    V h = (t5 + s) * half;
    return {(t1 + h) - t6, (t2 + h) - s, (t3 + h) - t8, (t4 + h) - t7};
}

template <class M>
HWY_INLINE VQ choose(M mask, const VQ& yes, const VQ& no) {
    return {hn::IfThenElse(mask, yes.r, no.r), hn::IfThenElse(mask, yes.i, no.i),
            hn::IfThenElse(mask, yes.j, no.j), hn::IfThenElse(mask, yes.k, no.k)};
}

template <class M>
HWY_INLINE VQ zeroWhere(M mask, const VQ& a) {
    return {hn::IfThenZeroElse(mask, a.r), hn::IfThenZeroElse(mask, a.i),
            hn::IfThenZeroElse(mask, a.j), hn::IfThenZeroElse(mask, a.k)};
}

// conjugateProduct() of the quaternion header, each component's four products left to right.
HWY_INLINE VQ conjugateTimes(const VQ& a, const VQ& b) {
    return {((a.r * b.r + a.i * b.i) + a.j * b.j) + a.k * b.k,
            ((a.r * b.i - a.i * b.r) - a.j * b.k) + a.k * b.j,
            ((a.r * b.j + a.i * b.k) - a.j * b.r) - a.k * b.i,
            ((a.r * b.k - a.i * b.j) + a.j * b.i) - a.k * b.r};
}

// Makes the values of `quaternions` exist before what follows: the flags of the control
// register are read by an instruction that the compiler does not see depend on the arithmetic,
// and it may otherwise move pure arithmetic whose values are used later past that read.
HWY_INLINE void settle(const D d, std::initializer_list<const VQ*> quaternions) {
    HWY_ALIGN double sink[4][kMaxBatch];
    for (const VQ* q : quaternions) {
        hn::Store(q->r, d, sink[0]);
        hn::Store(q->i, d, sink[1]);
        hn::Store(q->j, d, sink[2]);
        hn::Store(q->k, d, sink[3]);
        asm volatile("" : : "r"(sink) : "memory");
    }
}

}  // namespace

int Lanes() {
    return static_cast<int>(hn::Lanes(D()));
}

const char* TargetName() {
    return hwy::TargetName(HWY_TARGET);
}

// distanceEstimate's plain iteration and final formulas for `count` points side by side.
// A lane whose orbit has escaped keeps its values aside and goes on with z, z', z'' and c all
// zero, which stay zero and raise no flag, while the others run on; the loop ends when no lane
// is left. A fault flag raised by the final formulas sends each lane's orbit through the scalar
// estimator's formulas, which mend it; one raised by the orbit steps ends the evaluation with
// no result given (false).
bool Estimates(const Quaternion* starts, int count, const Quaternion& c, int maxIterations,
               double bailout, double* results, Quaternion* gradients, EstimateScope& scope,
               BatchCounts& counts) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    Quaternion padded[kMaxBatch];
    for (int l = 0; l < count; ++l) padded[l] = starts[l];
    for (size_t l = static_cast<size_t>(count); l < lanes; ++l) padded[l] = Quaternion{};
    const auto live = hn::FirstN(d, static_cast<size_t>(count));
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0);
    const V two = hn::Set(d, 2.0);
    const V half = hn::Set(d, 0.5);
    const V limit = hn::Set(d, bailout);
    VQ z;
    hn::LoadInterleaved4(d, &padded[0].r, z.r, z.i, z.j, z.k);
    VQ dz = {hn::IfThenElseZero(live, one), zero, zero, zero};
    VQ ddz = {zero, zero, zero, zero};
    VQ cc = {hn::IfThenElseZero(live, hn::Set(d, c.r)), hn::IfThenElseZero(live, hn::Set(d, c.i)),
             hn::IfThenElseZero(live, hn::Set(d, c.j)), hn::IfThenElseZero(live, hn::Set(d, c.k))};
    VQ zOut = ddz, dzOut = ddz, ddzOut = ddz;
    V steps = zero;  // n of every lane's orbit, once it is out
    auto active = live;

    int n = 1;
    std::uint64_t issued = 0;
    while (n < maxIterations) {
        V norm = ((z.r * z.r + z.i * z.i) + z.j * z.j) + z.k * z.k;
        auto escaped = hn::And(norm >= limit, active);
        if (!hn::AllFalse(d, escaped)) {
            zOut = choose(escaped, z, zOut);
            dzOut = choose(escaped, dz, dzOut);
            ddzOut = choose(escaped, ddz, ddzOut);
            steps = hn::IfThenElse(escaped, hn::Set(d, static_cast<double>(n)), steps);
            z = zeroWhere(escaped, z);
            dz = zeroWhere(escaped, dz);
            ddz = zeroWhere(escaped, ddz);
            cc = zeroWhere(escaped, cc);
            active = hn::AndNot(escaped, active);
            if (hn::AllFalse(d, active)) break;
        }
        ++n;
        ++issued;
        VQ ddzNext = times(two, plus(squared(two, dz), product(half, z, ddz)));
        dz = product(half, times(two, z), dz);
        ddz = ddzNext;
        z = plus(squared(two, z), cc);
    }
    if (!hn::AllFalse(d, active)) {
        zOut = choose(active, z, zOut);
        dzOut = choose(active, dz, dzOut);
        ddzOut = choose(active, ddz, ddzOut);
        steps = hn::IfThenElse(active, hn::Set(d, static_cast<double>(n)), steps);
    }
    HWY_ALIGN double orbitSteps[kMaxBatch];
    hn::Store(steps, d, orbitSteps);
    counts.issuedLaneSteps += issued * lanes;
    const size_t filled = std::min(static_cast<size_t>(count), lanes);
    for (size_t l = 0; l < filled; ++l) {
        counts.usefulLaneSteps += static_cast<std::uint64_t>(orbitSteps[l]) - 1;
    }
    // The orbit's last values are settled before the flags are read.
    settle(d, {&zOut, &dzOut, &ddzOut});
    if (EstimateScope::faulted()) return false;

    // The final formulas, with the correctly rounded logarithm of every lane. A lane whose estimate
    // the scalar code ends early (r or r' zero) computes on ones and zeros instead, so that it
    // raises no flag; a lane may compute more than the scalar code (the quotient of a lane that
    // never escaped), and any flag sends every lane through the scalar formulas again.
    const V r0 =
        hn::Sqrt(((zOut.r * zOut.r + zOut.i * zOut.i) + zOut.j * zOut.j) + zOut.k * zOut.k);
    const V rd0 =
        hn::Sqrt(((dzOut.r * dzOut.r + dzOut.i * dzOut.i) + dzOut.j * dzOut.j) + dzOut.k * dzOut.k);
    const auto ends = hn::Or(hn::Or(r0 == zero, rd0 == zero), hn::Not(live));
    const V r = hn::IfThenElse(ends, one, r0);
    const V rd = hn::IfThenElse(ends, one, rd0);
    const VQ zs = zeroWhere(ends, zOut);
    const VQ dzs = zeroWhere(ends, dzOut);
    const VQ ddzs = zeroWhere(ends, ddzOut);
    const V lg = math::HWY_NAMESPACE::LogLanes(d, r);
    const V k = (one + lg) / ((two * r) * rd);
    const V m = (r * lg) / (((two * rd) * rd) * rd);
    const VQ p = conjugateTimes(dzs, zs);
    const VQ q = conjugateTimes(ddzs, dzs);
    const auto bounded = steps == hn::Set(d, maxIterations);
    const V result = hn::IfThenZeroElse(hn::Or(ends, bounded), (r * lg) / (two * rd));
    const VQ g = zeroWhere(
        ends, VQ{k * p.r - m * q.r, k * p.i - m * q.i, k * p.j - m * q.j, k * p.k - m * q.k});
    HWY_ALIGN double estimates[kMaxBatch];
    hn::Store(result, d, estimates);
    HWY_ALIGN Quaternion out[kMaxBatch];
    hn::StoreInterleaved4(g.r, g.i, g.j, g.k, d, &out[0].r);
    // Every formula is done before the flags are read (see settle()).
    asm volatile("" : : "r"(estimates), "r"(out) : "memory");
    if (EstimateScope::faulted()) {
        // Some lane's formulas left the range of a double (those of a bounded orbit whose r'
        // is tiny, say): the scalar formulas take the orbits as they are and mend each.
        scope.clear();
        ++counts.finishFallbacks;
        HWY_ALIGN double v[13][kMaxBatch];
        const VQ* all[3] = {&zOut, &dzOut, &ddzOut};
        for (int q = 0; q < 3; ++q) {
            hn::Store(all[q]->r, d, v[4 * q]);
            hn::Store(all[q]->i, d, v[4 * q + 1]);
            hn::Store(all[q]->j, d, v[4 * q + 2]);
            hn::Store(all[q]->k, d, v[4 * q + 3]);
        }
        hn::Store(steps, d, v[12]);
        auto lane = [&v](int q, size_t l) {
            return Quaternion{v[4 * q][l], v[4 * q + 1][l], v[4 * q + 2][l], v[4 * q + 3][l]};
        };
        for (size_t l = 0; l < filled; ++l) {
            const ScaledOrbit orbit{static_cast<int>(v[12][l]), 0, lane(0, l), lane(1, l),
                                    lane(2, l)};
            results[l] =
                finishEstimate(starts[l], c, orbit, gradients[l], maxIterations, bailout, scope);
        }
        return true;
    }
    for (size_t l = 0; l < filled; ++l) {
        results[l] = estimates[l];
        gradients[l] = out[l];
    }
    return true;
}

}  // namespace HWY_NAMESPACE
}  // namespace zantir
HWY_AFTER_NAMESPACE();
#endif

#if !defined(ZANTIR_VECTOR_ORBITS) || HWY_ONCE

namespace zantir {

#ifdef ZANTIR_VECTOR_ORBITS
HWY_EXPORT(Lanes);
HWY_EXPORT(TargetName);
HWY_EXPORT(Estimates);
#endif

namespace {

enum class Mode { Environment, Scalar, Vector };
std::atomic<Mode> mode{Mode::Environment};

#ifdef ZANTIR_VECTOR_ORBITS
bool environmentWantsScalar() {
    static const bool scalar = [] {
        const char* value = std::getenv("ZANTIR_SCALAR");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return scalar;
}

bool scalarOnly() {
    Mode m = mode.load(std::memory_order_relaxed);
    if (m == Mode::Environment) return environmentWantsScalar();
    return m == Mode::Scalar;
}

bool hasNaN(const Quaternion& q) {
    return std::isnan(q.r) || std::isnan(q.i) || std::isnan(q.j) || std::isnan(q.k);
}
#endif

}  // namespace

int batchWidth() {
#ifdef ZANTIR_VECTOR_ORBITS
    // Asked each time (an indirect call): the tests choose other instruction sets.
    const int lanes = HWY_DYNAMIC_DISPATCH(Lanes)();
    if (lanes > 1 && !scalarOnly()) return lanes;
#endif
    return 1;
}

void forceScalarEstimates(bool scalar) {
    mode.store(scalar ? Mode::Scalar : Mode::Vector, std::memory_order_relaxed);
}

const char* vectorTargetName() {
#ifdef ZANTIR_VECTOR_ORBITS
    if (batchWidth() > 1) return HWY_DYNAMIC_DISPATCH(TargetName)();
#endif
    return "scalar";
}

void estimateBatch(const Quaternion* starts, int count, const Quaternion& juliaConstant,
                   int maxIterations, double bailout, double* results, Quaternion* gradients,
                   EstimateScope& scope, BatchCounts& counts) {
#ifdef ZANTIR_VECTOR_ORBITS
    const int width = batchWidth();
    bool vector = count > 1 && count <= width && !hasNaN(juliaConstant) && !std::isnan(bailout);
    for (int l = 0; l < count && vector; ++l) vector = !hasNaN(starts[l]);
    if (vector) {
        ++counts.vectorBatches;
        counts.filledLanes += static_cast<std::uint64_t>(count);
        counts.offeredLanes += static_cast<std::uint64_t>(width);
        scope.checkCaller();
        if (HWY_DYNAMIC_DISPATCH(Estimates)(starts, count, juliaConstant, maxIterations, bailout,
                                            results, gradients, scope, counts)) {
            return;
        }
        // Some lane's steps left the range of a double: the scalar estimator mends each point.
        scope.clear();
        ++counts.fallbacks;
    }
#endif
    counts.scalarEstimates += static_cast<std::uint64_t>(count);
    for (int l = 0; l < count; ++l) {
        results[l] =
            distanceEstimate(starts[l], juliaConstant, gradients[l], maxIterations, bailout, scope);
    }
}

}  // namespace zantir

#endif
