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

namespace {

// The orbits of one batch as the steps go. A lane whose orbit has escaped keeps its values aside
// (the ...Out quaternions and its count of steps) and goes on with z, z', z'' and c all zero,
// which stay zero and raise no flag, while the others run on.
struct Orbits {
    VQ z, dz, ddz, cc;
    VQ zOut, dzOut, ddzOut;
    V steps;  // n of every lane's orbit, once it is out
    hn::Mask<D> live, active;
    std::uint64_t issued;
};

// Quaternions of vectors are only ever made from their four vectors: the implicit default
// constructor of a struct of vectors is compiled for no target, which some targets refuse.
// The lanes past `count` start at zero, whatever the arrays hold there.
HWY_INLINE Orbits startOrbits(const D d, const BatchStarts& starts, int count,
                              const Quaternion& c) {
    const V zero = hn::Zero(d);
    const auto live = hn::FirstN(d, static_cast<size_t>(count));
    const VQ none{zero, zero, zero, zero};
    return Orbits{
        {hn::IfThenElseZero(live, hn::Load(d, starts.r)),
         hn::IfThenElseZero(live, hn::Load(d, starts.i)),
         hn::IfThenElseZero(live, hn::Load(d, starts.j)),
         hn::IfThenElseZero(live, hn::Load(d, starts.k))},
        {hn::IfThenElseZero(live, hn::Set(d, 1.0)), zero, zero, zero},
        none,
        {hn::IfThenElseZero(live, hn::Set(d, c.r)), hn::IfThenElseZero(live, hn::Set(d, c.i)),
         hn::IfThenElseZero(live, hn::Set(d, c.j)), hn::IfThenElseZero(live, hn::Set(d, c.k))},
        none,
        none,
        none,
        zero,
        live,
        live,
        0};
}

// Sets aside the lanes that escape at step n; false once no lane is left. Asked again at the
// same n it changes nothing: the lanes out are zero and no longer active.
HWY_INLINE bool goesOn(Orbits& o, int n, const V limit) {
    const auto escaped = hn::And(text::normSquared<L>(o.z) >= limit, o.active);
    if (!L::anyTrue(escaped)) return true;
    o.zOut = text::select<L>(escaped, o.z, o.zOut);
    o.dzOut = text::select<L>(escaped, o.dz, o.dzOut);
    o.ddzOut = text::select<L>(escaped, o.ddz, o.ddzOut);
    o.steps = L::select(escaped, L::splat(static_cast<double>(n)), o.steps);
    o.z = text::zeroWhere<L>(escaped, o.z);
    o.dz = text::zeroWhere<L>(escaped, o.dz);
    o.ddz = text::zeroWhere<L>(escaped, o.ddz);
    o.cc = text::zeroWhere<L>(escaped, o.cc);
    o.active = hn::AndNot(escaped, o.active);
    return L::anyTrue(o.active);
}

HWY_INLINE void step(Orbits& o) {
    ++o.issued;
    text::orbitStep<L>(o.z, o.dz, o.ddz, o.cc);
}

// The steps from n on (some lane being in), until no lane is left or n reaches the limit; then
// the lanes still in are set aside as they are.
HWY_INLINE void runOrbits(Orbits& o, int n, int maxIterations, const V limit) {
    while (n < maxIterations) {
        if (!goesOn(o, n, limit)) break;
        ++n;
        step(o);
    }
    if (L::anyTrue(o.active)) {
        o.zOut = text::select<L>(o.active, o.z, o.zOut);
        o.dzOut = text::select<L>(o.active, o.dz, o.dzOut);
        o.ddzOut = text::select<L>(o.active, o.ddz, o.ddzOut);
        o.steps = L::select(o.active, L::splat(static_cast<double>(n)), o.steps);
    }
}

void countSteps(const D d, const Orbits& o, int count, BatchCounts& counts) {
    const size_t lanes = hn::Lanes(d);
    counts.issuedLaneSteps += o.issued * lanes;
    const size_t filled = std::min(static_cast<size_t>(count), lanes);
    // The lanes past `count` hold 0 steps; the sum of a few counts below 2^31 is exact.
    counts.usefulLaneSteps +=
        static_cast<std::uint64_t>(hn::GetLane(hn::SumOfLanes(d, o.steps))) - filled;
}

// The final formulas, with the correctly rounded logarithm of every lane, straight into the
// caller's arrays (which have room for every lane). A lane whose estimate the scalar code ends
// early (r or r' zero) computes on ones and zeros instead, so that it raises no flag; a lane may
// compute more than the scalar code (the quotient of a lane that never escaped), and any flag
// sends every lane through the scalar formulas again.
HWY_INLINE void finish(const D d, const Orbits& o, int maxIterations, double* results,
                       Quaternion* gradients) {
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0);
    const V r0 = L::sqrt(text::normSquared<L>(o.zOut));
    const V rd0 = L::sqrt(text::normSquared<L>(o.dzOut));
    const auto ends = hn::Or(hn::Or(r0 == zero, rd0 == zero), hn::Not(o.live));
    const V r = L::select(ends, one, r0);
    const V rd = L::select(ends, one, rd0);
    const V lg = math::HWY_NAMESPACE::LogLanes(d, r);
    VQ g{zero, zero, zero, zero};
    const V estimate =
        text::finalFormulas<L>(text::zeroWhere<L>(ends, o.zOut), text::zeroWhere<L>(ends, o.dzOut),
                               text::zeroWhere<L>(ends, o.ddzOut), r, rd, lg, g);
    const auto bounded = o.steps == L::splat(maxIterations);
    const V result = L::zeroWhere(hn::Or(ends, bounded), estimate);
    g = text::zeroWhere<L>(ends, g);
    hn::StoreU(result, d, results);
    hn::StoreInterleaved4(g.r, g.i, g.j, g.k, d, &gradients[0].r);
}

// Some lane's final formulas left the range of a double (those of a bounded orbit whose r' is
// tiny, say): the scalar formulas take the orbits as they are and mend each.
void finishScalar(const D d, const Orbits& o, const BatchStarts& starts, int count,
                  const Quaternion& c, int maxIterations, double bailout, double* results,
                  Quaternion* gradients, EstimateScope& scope) {
    HWY_ALIGN double v[13][kMaxBatch];
    const VQ* all[3] = {&o.zOut, &o.dzOut, &o.ddzOut};
    for (int q = 0; q < 3; ++q) {
        hn::Store(all[q]->r, d, v[4 * q]);
        hn::Store(all[q]->i, d, v[4 * q + 1]);
        hn::Store(all[q]->j, d, v[4 * q + 2]);
        hn::Store(all[q]->k, d, v[4 * q + 3]);
    }
    hn::Store(o.steps, d, v[12]);
    auto lane = [&v](int q, size_t l) {
        return Quaternion{v[4 * q][l], v[4 * q + 1][l], v[4 * q + 2][l], v[4 * q + 3][l]};
    };
    const size_t filled = std::min(static_cast<size_t>(count), hn::Lanes(d));
    for (size_t l = 0; l < filled; ++l) {
        const ScaledOrbit orbit{static_cast<int>(v[12][l]), 0, lane(0, l), lane(1, l), lane(2, l)};
        results[l] = finishEstimate(starts.get(static_cast<int>(l)), c, orbit, gradients[l],
                                    maxIterations, bailout, scope);
    }
}

}  // namespace

// distanceEstimate's plain iteration and final formulas for `count` points side by side; the
// loop ends when no lane is left. A fault flag raised by the final formulas sends each lane's
// orbit through the scalar estimator's formulas, which mend it; one raised by the orbit steps
// ends the evaluation with no result given (false).
bool Estimates(const BatchStarts& starts, int count, const Quaternion& c, int maxIterations,
               double bailout, double* results, Quaternion* gradients, EstimateScope& scope,
               BatchCounts& counts) {
    const D d;
    const V limit = hn::Set(d, bailout);
    Orbits o = startOrbits(d, starts, count, c);
    runOrbits(o, 1, maxIterations, limit);
    countSteps(d, o, count, counts);
    // The orbit's last values are settled before the flags are read.
    settle(d, {&o.zOut, &o.dzOut, &o.ddzOut});
    if (EstimateScope::faulted()) return false;
    finish(d, o, maxIterations, results, gradients);
    // Every formula is done before the flags are read (see settle()).
    asm volatile("" : : "r"(results), "r"(gradients) : "memory");
    if (EstimateScope::faulted()) {
        scope.clear();
        ++counts.finishFallbacks;
        finishScalar(d, o, starts, count, c, maxIterations, bailout, results, gradients, scope);
    }
    return true;
}

// Estimates of two batches at once: their orbits step side by side in one loop (two chains of
// operations that do not wait on each other), the batch whose lanes are all out first leaving
// the other to run on alone, and the final formulas of both run side by side too, so that the
// latency of one batch hides under the work of the other. Every lane's operations are those of
// Estimates, and so are the flags' reads: a flag of either orbit ends the evaluation with no
// result given (false), and each batch is evaluated again on its own; one of the final formulas
// sends both batches through the scalar formulas.
bool EstimatePair(const BatchStarts& firstStarts, int firstCount, const BatchStarts& secondStarts,
                  int secondCount, const Quaternion& c, int maxIterations, double bailout,
                  double* firstResults, Quaternion* firstGradients, double* secondResults,
                  Quaternion* secondGradients, EstimateScope& scope, BatchCounts& counts) {
    const D d;
    const V limit = hn::Set(d, bailout);
    Orbits a = startOrbits(d, firstStarts, firstCount, c);
    Orbits b = startOrbits(d, secondStarts, secondCount, c);
    int n = 1;
    bool aOn = true, bOn = true;
    while (n < maxIterations) {
        aOn = goesOn(a, n, limit);
        bOn = goesOn(b, n, limit);
        if (!aOn || !bOn) break;
        ++n;
        step(a);
        step(b);
    }
    if (aOn) runOrbits(a, n, maxIterations, limit);
    if (bOn) runOrbits(b, n, maxIterations, limit);
    settle(d, {&a.zOut, &a.dzOut, &a.ddzOut, &b.zOut, &b.dzOut, &b.ddzOut});
    if (EstimateScope::faulted()) return false;
    countSteps(d, a, firstCount, counts);
    countSteps(d, b, secondCount, counts);
    finish(d, a, maxIterations, firstResults, firstGradients);
    finish(d, b, maxIterations, secondResults, secondGradients);
    asm volatile(""
                 :
                 : "r"(firstResults), "r"(firstGradients), "r"(secondResults), "r"(secondGradients)
                 : "memory");
    if (EstimateScope::faulted()) {
        scope.clear();
        counts.finishFallbacks += 2;
        finishScalar(d, a, firstStarts, firstCount, c, maxIterations, bailout, firstResults,
                     firstGradients, scope);
        finishScalar(d, b, secondStarts, secondCount, c, maxIterations, bailout, secondResults,
                     secondGradients, scope);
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
HWY_EXPORT(EstimatePair);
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
    if (lanes > 1) {
        kernel = &HWY_DYNAMIC_DISPATCH(Estimates);
        pairKernel = &HWY_DYNAMIC_DISPATCH(EstimatePair);
    }
#endif
}

#ifdef ZANTIR_VECTOR_ORBITS
bool BatchEstimator::takes(const BatchStarts& starts, int count) const {
    if (count <= 1 || count > lanes) return false;
    for (int l = 0; l < count; ++l) {
        if (hasNaN(starts.get(l))) return false;
    }
    return true;
}
#endif

void BatchEstimator::estimate(const BatchStarts& starts, int count, const Quaternion& juliaConstant,
                              int maxIterations, double bailout, double* results,
                              Quaternion* gradients, EstimateScope& scope,
                              BatchCounts& counts) const {
#ifdef ZANTIR_VECTOR_ORBITS
    if (kernel != nullptr && !hasNaN(juliaConstant) && !std::isnan(bailout) &&
        takes(starts, count)) {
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

void BatchEstimator::estimatePair(const BatchStarts& firstStarts, int firstCount,
                                  double* firstResults, Quaternion* firstGradients,
                                  const BatchStarts& secondStarts, int secondCount,
                                  double* secondResults, Quaternion* secondGradients,
                                  const Quaternion& juliaConstant, int maxIterations,
                                  double bailout, EstimateScope& scope, BatchCounts& counts) const {
#ifdef ZANTIR_VECTOR_ORBITS
    if (pairKernel != nullptr && !hasNaN(juliaConstant) && !std::isnan(bailout) &&
        takes(firstStarts, firstCount) && takes(secondStarts, secondCount)) {
        scope.checkCaller();
        if (pairKernel(firstStarts, firstCount, secondStarts, secondCount, juliaConstant,
                       maxIterations, bailout, firstResults, firstGradients, secondResults,
                       secondGradients, scope, counts)) {
            counts.vectorBatches += 2;
            counts.filledLanes += static_cast<std::uint64_t>(firstCount + secondCount);
            counts.offeredLanes += 2 * static_cast<std::uint64_t>(lanes);
            return;
        }
        // A flag of either batch: each is evaluated again on its own, so that one batch's
        // fault never changes the other's results.
        scope.clear();
    }
#endif
    estimate(firstStarts, firstCount, juliaConstant, maxIterations, bailout, firstResults,
             firstGradients, scope, counts);
    estimate(secondStarts, secondCount, juliaConstant, maxIterations, bailout, secondResults,
             secondGradients, scope, counts);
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
