#include "fractal/vector_estimate.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fractal/distance_estimate.h"
#include "math/correct_log.h"

// The orbit steps are compiled once for every instruction set Highway knows and the widest
// one the machine has is chosen at run time. Only separate IEEE operations are used, in the
// scalar estimator's order (no fused multiply-add), so every lane rounds as the scalar code
// does; the final formulas too, with the scalar logarithm per lane.
#if defined(ZANTIR_HAVE_HWY) && defined(ZANTIR_USE_MXCSR)
#define ZANTIR_VECTOR_ORBITS 1
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fractal/vector_estimate.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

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

// The twelve orbit values and the constant of every lane, for loading and storing lanes.
struct LaneRows {
    HWY_ALIGN double v[16][kMaxBatch];
};

HWY_INLINE void store(const D d, const VQ& z, const VQ& dz, const VQ& ddz, const VQ& c,
                      LaneRows& rows) {
    const VQ* all[4] = {&z, &dz, &ddz, &c};
    for (int q = 0; q < 4; ++q) {
        hn::Store(all[q]->r, d, rows.v[4 * q]);
        hn::Store(all[q]->i, d, rows.v[4 * q + 1]);
        hn::Store(all[q]->j, d, rows.v[4 * q + 2]);
        hn::Store(all[q]->k, d, rows.v[4 * q + 3]);
    }
}

HWY_INLINE VQ load(const D d, const LaneRows& rows, int q) {
    return {hn::Load(d, rows.v[4 * q]), hn::Load(d, rows.v[4 * q + 1]),
            hn::Load(d, rows.v[4 * q + 2]), hn::Load(d, rows.v[4 * q + 3])};
}

HWY_INLINE Quaternion lane(const LaneRows& rows, int q, size_t l) {
    return {rows.v[4 * q][l], rows.v[4 * q + 1][l], rows.v[4 * q + 2][l], rows.v[4 * q + 3][l]};
}

}  // namespace

int Lanes() {
    return static_cast<int>(hn::Lanes(D()));
}

const char* TargetName() {
    return hwy::TargetName(HWY_TARGET);
}

// The plain iteration of distanceEstimate for `count` points side by side. A lane whose orbit
// has escaped hands its values out and goes on with z, z', z'' and c all zero, which stay zero
// and raise no flag, while the others run on; the loop ends when no lane is left.
void Orbits(const Quaternion* starts, int count, const Quaternion& c, int maxIterations,
            double bailout, ScaledOrbit* orbits, BatchCounts& counts) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    LaneRows rows;
    for (size_t l = 0; l < lanes; ++l) {
        const bool live = l < static_cast<size_t>(count);
        const Quaternion s = live ? starts[l] : Quaternion{};
        const Quaternion k = live ? c : Quaternion{};
        const double values[16] = {s.r, s.i, s.j, s.k, live ? 1.0 : 0.0, 0, 0, 0, 0, 0, 0, 0,
                                   k.r, k.i, k.j, k.k};
        for (int row = 0; row < 16; ++row) rows.v[row][l] = values[row];
    }
    VQ z = load(d, rows, 0), dz = load(d, rows, 1), ddz = load(d, rows, 2), cc = load(d, rows, 3);
    const V two = hn::Set(d, 2.0);
    const V half = hn::Set(d, 0.5);
    const V limit = hn::Set(d, bailout);
    auto active = hn::FirstN(d, static_cast<size_t>(count));
    HWY_ALIGN double escapedLanes[kMaxBatch];

    auto handOut = [&](decltype(active) which, int n, bool clear) {
        store(d, z, dz, ddz, cc, rows);
        hn::Store(hn::VecFromMask(d, which), d, escapedLanes);
        for (size_t l = 0; l < lanes; ++l) {
            if (escapedLanes[l] == 0.0) continue;
            orbits[l] = ScaledOrbit{n, 0, lane(rows, 0, l), lane(rows, 1, l), lane(rows, 2, l)};
            for (int row = 0; row < 16 && clear; ++row) rows.v[row][l] = 0.0;
        }
        if (!clear) return;
        z = load(d, rows, 0);
        dz = load(d, rows, 1);
        ddz = load(d, rows, 2);
        cc = load(d, rows, 3);
    };

    int n = 1;
    std::uint64_t steps = 0;
    while (n < maxIterations) {
        V norm = ((z.r * z.r + z.i * z.i) + z.j * z.j) + z.k * z.k;
        auto escaped = hn::And(norm >= limit, active);
        if (!hn::AllFalse(d, escaped)) {
            handOut(escaped, n, true);
            active = hn::AndNot(escaped, active);
            if (hn::AllFalse(d, active)) break;
        }
        ++n;
        ++steps;
        VQ ddzNext = times(two, plus(squared(two, dz), product(half, z, ddz)));
        dz = product(half, times(two, z), dz);
        ddz = ddzNext;
        z = plus(squared(two, z), cc);
    }
    if (!hn::AllFalse(d, active)) handOut(active, n, false);

    counts.issuedLaneSteps += steps * lanes;
    for (int l = 0; l < count; ++l) counts.usefulLaneSteps += orbits[l].n - 1;
}

// conjugateProduct() of the quaternion header, each component's four products left to right.
HWY_INLINE VQ conjugateTimes(const VQ& a, const VQ& b) {
    return {((a.r * b.r + a.i * b.i) + a.j * b.j) + a.k * b.k,
            ((a.r * b.i - a.i * b.r) - a.j * b.k) + a.k * b.j,
            ((a.r * b.j + a.i * b.k) - a.j * b.r) - a.k * b.i,
            ((a.r * b.k - a.i * b.j) + a.j * b.i) - a.k * b.r};
}

// The plain final formulas of the scalar estimator for `count` orbits side by side, the
// logarithm per lane by the scalar routine. A lane whose estimate the scalar code ends early
// (r or r' zero) computes on ones and zeros instead, so that it raises no flag; a lane may
// compute more than the scalar code (the quotient of a lane that never escaped), and any flag
// sends every lane through the scalar formulas again.
void Finishes(const ScaledOrbit* orbits, int count, int maxIterations, double* results,
              Quaternion* gradients) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    // Every lane is filled below; zeroed first only because the compiler cannot see that.
    LaneRows rows{};
    for (size_t l = 0; l < lanes; ++l) {
        const ScaledOrbit o = l < static_cast<size_t>(count) ? orbits[l] : ScaledOrbit{};
        const Quaternion* all[3] = {&o.z, &o.dz, &o.ddz};
        for (int q = 0; q < 3; ++q) {
            rows.v[4 * q][l] = all[q]->r;
            rows.v[4 * q + 1][l] = all[q]->i;
            rows.v[4 * q + 2][l] = all[q]->j;
            rows.v[4 * q + 3][l] = all[q]->k;
        }
        rows.v[12][l] = o.n == maxIterations ? 1.0 : 0.0;
    }
    const VQ z = load(d, rows, 0), dz = load(d, rows, 1), ddz = load(d, rows, 2);
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0);
    const V two = hn::Set(d, 2.0);
    const V r0 = hn::Sqrt(((z.r * z.r + z.i * z.i) + z.j * z.j) + z.k * z.k);
    const V rd0 = hn::Sqrt(((dz.r * dz.r + dz.i * dz.i) + dz.j * dz.j) + dz.k * dz.k);
    const auto ends = hn::Or(hn::Or(r0 == zero, rd0 == zero), hn::Not(hn::FirstN(d, count)));
    const V r = hn::IfThenElse(ends, one, r0);
    const V rd = hn::IfThenElse(ends, one, rd0);
    const auto kept = hn::Not(ends);
    const VQ zs = {hn::IfThenElseZero(kept, z.r), hn::IfThenElseZero(kept, z.i),
                   hn::IfThenElseZero(kept, z.j), hn::IfThenElseZero(kept, z.k)};
    const VQ dzs = {hn::IfThenElseZero(kept, dz.r), hn::IfThenElseZero(kept, dz.i),
                    hn::IfThenElseZero(kept, dz.j), hn::IfThenElseZero(kept, dz.k)};
    const VQ ddzs = {hn::IfThenElseZero(kept, ddz.r), hn::IfThenElseZero(kept, ddz.i),
                     hn::IfThenElseZero(kept, ddz.j), hn::IfThenElseZero(kept, ddz.k)};
    HWY_ALIGN double logs[kMaxBatch];
    hn::Store(r, d, logs);
    for (size_t l = 0; l < lanes; ++l) logs[l] = math::log(logs[l]);
    const V lg = hn::Load(d, logs);
    const V k = (one + lg) / ((two * r) * rd);
    const V m = (r * lg) / (((two * rd) * rd) * rd);
    const VQ p = conjugateTimes(dzs, zs);
    const VQ q = conjugateTimes(ddzs, dzs);
    const auto bounded = hn::Load(d, rows.v[12]) == one;
    const V result = hn::IfThenZeroElse(hn::Or(ends, bounded), (r * lg) / (two * rd));
    const VQ g = {
        hn::IfThenZeroElse(ends, k * p.r - m * q.r), hn::IfThenZeroElse(ends, k * p.i - m * q.i),
        hn::IfThenZeroElse(ends, k * p.j - m * q.j), hn::IfThenZeroElse(ends, k * p.k - m * q.k)};
    hn::Store(result, d, rows.v[12]);
    hn::Store(g.r, d, rows.v[0]);
    hn::Store(g.i, d, rows.v[1]);
    hn::Store(g.j, d, rows.v[2]);
    hn::Store(g.k, d, rows.v[3]);
    for (int l = 0; l < count; ++l) {
        results[l] = rows.v[12][l];
        gradients[l] = lane(rows, 0, static_cast<size_t>(l));
    }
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
HWY_EXPORT(Orbits);
HWY_EXPORT(Finishes);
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
    static const int lanes = HWY_DYNAMIC_DISPATCH(Lanes)();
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
        ScaledOrbit orbits[kMaxBatch];
        HWY_DYNAMIC_DISPATCH(Orbits)
        (starts, count, juliaConstant, maxIterations, bailout, orbits, counts);
        if (!EstimateScope::faulted()) {
            HWY_DYNAMIC_DISPATCH(Finishes)(orbits, count, maxIterations, results, gradients);
            if (EstimateScope::faulted()) {
                // Some lane's formulas left the range of a double: the scalar ones mend each.
                scope.clear();
                ++counts.finishFallbacks;
                for (int l = 0; l < count; ++l) {
                    results[l] = finishEstimate(starts[l], juliaConstant, orbits[l], gradients[l],
                                                maxIterations, bailout, scope);
                }
            }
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
