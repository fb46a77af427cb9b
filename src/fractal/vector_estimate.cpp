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
#if defined(ZANTIR_HAVE_HWY) && defined(ZANTIR_DIRECT_FP_FLAGS)
#define ZANTIR_VECTOR_ORBITS 1
#include "math/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fractal/vector_estimate.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "math/log_lanes-inl.h"
#include "math/vector_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zantir {
namespace HWY_NAMESPACE {

// The estimator's arithmetic is the scalar code's own text, compiled here for this target.
#include "geometry/quaternion_text-inl.h"  // IWYU pragma: keep

// (after the text it uses)
#include "fractal/orbit_text-inl.h"  // IWYU pragma: keep

namespace {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::CappedTag<double, kMaxBatch>;
using V = hn::Vec<D>;
using L = VectorLanes<D>;

struct VQ {
    V r, i, j, k;
};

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
bool Estimates(const BatchStarts& starts, int count, const Quaternion& c, int maxIterations,
               double bailout, double* results, Quaternion* gradients, EstimateScope& scope,
               BatchCounts& counts) {
    const D d;
    const size_t lanes = hn::Lanes(d);
    const auto live = hn::FirstN(d, static_cast<size_t>(count));
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0);
    const V limit = hn::Set(d, bailout);
    // Quaternions of vectors are only ever made from their four vectors: the implicit default
    // constructor of a struct of vectors is compiled for no target, which some targets refuse.
    // The lanes past `count` start at zero, whatever the arrays hold there.
    VQ z{hn::IfThenElseZero(live, hn::Load(d, starts.r)),
         hn::IfThenElseZero(live, hn::Load(d, starts.i)),
         hn::IfThenElseZero(live, hn::Load(d, starts.j)),
         hn::IfThenElseZero(live, hn::Load(d, starts.k))};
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
        auto escaped = hn::And(text::normSquared<L>(z) >= limit, active);
        if (L::anyTrue(escaped)) {
            zOut = text::select<L>(escaped, z, zOut);
            dzOut = text::select<L>(escaped, dz, dzOut);
            ddzOut = text::select<L>(escaped, ddz, ddzOut);
            steps = L::select(escaped, L::splat(static_cast<double>(n)), steps);
            z = text::zeroWhere<L>(escaped, z);
            dz = text::zeroWhere<L>(escaped, dz);
            ddz = text::zeroWhere<L>(escaped, ddz);
            cc = text::zeroWhere<L>(escaped, cc);
            active = hn::AndNot(escaped, active);
            if (!L::anyTrue(active)) break;
        }
        ++n;
        ++issued;
        text::orbitStep<L>(z, dz, ddz, cc);
    }
    if (L::anyTrue(active)) {
        zOut = text::select<L>(active, z, zOut);
        dzOut = text::select<L>(active, dz, dzOut);
        ddzOut = text::select<L>(active, ddz, ddzOut);
        steps = L::select(active, L::splat(static_cast<double>(n)), steps);
    }
    counts.issuedLaneSteps += issued * lanes;
    const size_t filled = std::min(static_cast<size_t>(count), lanes);
    // The lanes past `count` hold 0 steps; the sum of a few counts below 2^31 is exact.
    counts.usefulLaneSteps +=
        static_cast<std::uint64_t>(hn::GetLane(hn::SumOfLanes(d, steps))) - filled;
    // The orbit's last values are settled before the flags are read.
    settle(d, {&zOut, &dzOut, &ddzOut});
    if (EstimateScope::faulted()) return false;

    // The final formulas, with the correctly rounded logarithm of every lane. A lane whose estimate
    // the scalar code ends early (r or r' zero) computes on ones and zeros instead, so that it
    // raises no flag; a lane may compute more than the scalar code (the quotient of a lane that
    // never escaped), and any flag sends every lane through the scalar formulas again.
    const V r0 = L::sqrt(text::normSquared<L>(zOut));
    const V rd0 = L::sqrt(text::normSquared<L>(dzOut));
    const auto ends = hn::Or(hn::Or(r0 == zero, rd0 == zero), hn::Not(live));
    const V r = L::select(ends, one, r0);
    const V rd = L::select(ends, one, rd0);
    const V lg = math::HWY_NAMESPACE::LogLanes(d, r);
    VQ g{zero, zero, zero, zero};
    const V estimate =
        text::finalFormulas<L>(text::zeroWhere<L>(ends, zOut), text::zeroWhere<L>(ends, dzOut),
                               text::zeroWhere<L>(ends, ddzOut), r, rd, lg, g);
    const auto bounded = steps == L::splat(maxIterations);
    const V result = L::zeroWhere(hn::Or(ends, bounded), estimate);
    g = text::zeroWhere<L>(ends, g);
    // Straight into the caller's arrays, which have room for every lane.
    hn::StoreU(result, d, results);
    hn::StoreInterleaved4(g.r, g.i, g.j, g.k, d, &gradients[0].r);
    // Every formula is done before the flags are read (see settle()).
    asm volatile("" : : "r"(results), "r"(gradients) : "memory");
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
            results[l] = finishEstimate(starts.get(static_cast<int>(l)), c, orbit, gradients[l],
                                        maxIterations, bailout, scope);
        }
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

BatchEstimator::BatchEstimator() : lanes(batchWidth()) {
#ifdef ZANTIR_VECTOR_ORBITS
    if (lanes > 1) kernel = &HWY_DYNAMIC_DISPATCH(Estimates);
#endif
}

void BatchEstimator::estimate(const BatchStarts& starts, int count, const Quaternion& juliaConstant,
                              int maxIterations, double bailout, double* results,
                              Quaternion* gradients, EstimateScope& scope,
                              BatchCounts& counts) const {
#ifdef ZANTIR_VECTOR_ORBITS
    bool vector = kernel != nullptr && count > 1 && count <= lanes && !hasNaN(juliaConstant) &&
                  !std::isnan(bailout);
    for (int l = 0; l < count && vector; ++l) vector = !hasNaN(starts.get(l));
    if (vector) {
        ++counts.vectorBatches;
        counts.filledLanes += static_cast<std::uint64_t>(count);
        counts.offeredLanes += static_cast<std::uint64_t>(lanes);
        scope.checkCaller();
        if (kernel(starts, count, juliaConstant, maxIterations, bailout, results, gradients, scope,
                   counts)) {
            return;
        }
        // Some lane's steps left the range of a double: the scalar estimator mends each point.
        scope.clear();
        ++counts.fallbacks;
    }
#endif
    counts.scalarEstimates += static_cast<std::uint64_t>(count);
    for (int l = 0; l < count; ++l) {
        results[l] = distanceEstimate(starts.get(l), juliaConstant, gradients[l], maxIterations,
                                      bailout, scope);
    }
}

void estimateBatch(const Quaternion* starts, int count, const Quaternion& juliaConstant,
                   int maxIterations, double bailout, double* results, Quaternion* gradients,
                   EstimateScope& scope, BatchCounts& counts) {
    BatchStarts lanes{};
    for (int l = 0; l < count; ++l) lanes.set(l, starts[l]);
    double laneResults[kMaxBatch];
    Quaternion laneGradients[kMaxBatch];
    BatchEstimator().estimate(lanes, count, juliaConstant, maxIterations, bailout, laneResults,
                              laneGradients, scope, counts);
    for (int l = 0; l < count; ++l) {
        results[l] = laneResults[l];
        gradients[l] = laneGradients[l];
    }
}

}  // namespace zantir

#endif
