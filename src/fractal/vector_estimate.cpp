#include "fractal/vector_estimate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

}  // namespace

int Lanes() {
    return static_cast<int>(hn::Lanes(D()));
}

const char* TargetName() {
    return hwy::TargetName(HWY_TARGET);
}

namespace {

// The rows of a lane's state: z, z' and z'' (four each) and n, the steps of its orbit so far.
constexpr int kRows = 13;
constexpr int kStepsRow = 12;
// How many lanes of eight are to be free before the wave fills them mid-orbit. Taking the
// ended orbits out and filling their lanes costs about as much as 3 steps of all lanes (a
// mispredicted branch, the lanes through memory, the bookkeeping of each point): on orbits of
// about 10 steps, filling any free lane at once (1) made a render 1.25 times slower, and the
// lanes' idle steps that filling saves were worth less than the filling at every share below 8
// (bench/README.md). So the lanes are filled once all are free, as whole batches; the wave
// still spares the rays the wait for their batch's final formulas.
constexpr int kRefillShare = 8;
// Ended orbits wait for their final formulas: every point of one ask, the lanes, and fewer
// than a group left from the hand-out before (and the zeros that pad the last group).
constexpr int kEndRoom = kWaveRoom + 3 * kMaxBatch;
// Answers wait for the source: the ended orbits and, after a fault, the lanes' points.
constexpr int kAnswerRoom = kEndRoom + kMaxBatch;

// The points of a wave outside the vectors: those waiting for a lane, the lanes' own (their
// state as the vectors left it at the last ended orbit), the ended orbits and the answers.
struct WaveStore {
    Quaternion pending[kWaveRoom];
    int pendingTicket[kWaveRoom];
    int pendingCount = 0;
    int pendingAt = 0;

    unsigned busy = 0;  // bit l: lane l holds a point
    int laneTicket[kMaxBatch];
    Quaternion laneStart[kMaxBatch];

    HWY_ALIGN double ended[kRows][kEndRoom];
    int endedTicket[kEndRoom];
    Quaternion endedStart[kEndRoom];
    int endedCount = 0;

    int answerTicket[kAnswerRoom];
    double answer[kAnswerRoom];
    Quaternion gradient[kAnswerRoom];
    int answerCount = 0;
};

// Puts waiting points into the free lanes; returns the lanes filled (a bit each).
unsigned refill(WaveStore& w, int lanes) {
    unsigned filled = 0;
    for (int l = 0; l < lanes && w.pendingAt < w.pendingCount; ++l) {
        if ((w.busy >> l & 1) != 0) continue;
        const int p = w.pendingAt++;
        w.laneTicket[l] = w.pendingTicket[p];
        w.laneStart[l] = w.pending[p];
        filled |= 1u << l;
    }
    w.busy |= filled;
    return filled;
}

void answerScalar(WaveStore& w, int ticket, const Quaternion& start, const Quaternion& c,
                  int maxIterations, double bailout, EstimateScope& scope, BatchCounts& counts) {
    const int a = w.answerCount++;
    w.answerTicket[a] = ticket;
    w.answer[a] = distanceEstimate(start, c, w.gradient[a], maxIterations, bailout, scope);
    ++counts.scalarEstimates;
}

// The final formulas of the ended orbits [at, at + count), with the correctly rounded logarithm
// of every lane, into the answers. A lane whose estimate the scalar code ends early (r or r'
// zero) computes on ones and zeros instead, so that it raises no flag; a lane may compute more
// than the scalar code (the quotient of an orbit that never escaped), and any flag sends every
// orbit of the group through the scalar formulas again, which take the orbits as they are and
// mend each.
void finishGroup(WaveStore& w, int at, int count, const Quaternion& c, int maxIterations,
                 double bailout, EstimateScope& scope, BatchCounts& counts) {
    const D d;
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0);
    auto row = [&w, at](int q) { return &w.ended[q][at]; };
    const VQ zOut{hn::LoadU(d, row(0)), hn::LoadU(d, row(1)), hn::LoadU(d, row(2)),
                  hn::LoadU(d, row(3))};
    const VQ dzOut{hn::LoadU(d, row(4)), hn::LoadU(d, row(5)), hn::LoadU(d, row(6)),
                   hn::LoadU(d, row(7))};
    const VQ ddzOut{hn::LoadU(d, row(8)), hn::LoadU(d, row(9)), hn::LoadU(d, row(10)),
                    hn::LoadU(d, row(11))};
    const V steps = hn::LoadU(d, row(kStepsRow));
    const auto live = hn::FirstN(d, static_cast<size_t>(count));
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
    HWY_ALIGN double estimates[kMaxBatch];
    hn::Store(result, d, estimates);
    HWY_ALIGN Quaternion out[kMaxBatch];
    hn::StoreInterleaved4(g.r, g.i, g.j, g.k, d, &out[0].r);
    // Every formula is done before the flags are read (see Wave()).
    asm volatile("" : : "r"(estimates), "r"(out) : "memory");
    ++counts.vectorBatches;
    counts.filledLanes += static_cast<std::uint64_t>(count);
    counts.offeredLanes += hn::Lanes(d);
    const bool faulted = EstimateScope::faulted();
    if (faulted) {
        scope.clear();
        ++counts.finishFallbacks;
    }
    for (int e = at; e < at + count; ++e) {
        const int a = w.answerCount++;
        w.answerTicket[a] = w.endedTicket[e];
        if (!faulted) {
            w.answer[a] = estimates[e - at];
            w.gradient[a] = out[e - at];
            continue;
        }
        auto quaternion = [&w, e](int q) {
            return Quaternion{w.ended[q][e], w.ended[q + 1][e], w.ended[q + 2][e],
                              w.ended[q + 3][e]};
        };
        const ScaledOrbit orbit{static_cast<int>(w.ended[kStepsRow][e]), 0, quaternion(0),
                                quaternion(4), quaternion(8)};
        w.answer[a] =
            finishEstimate(w.endedStart[e], c, orbit, w.gradient[a], maxIterations, bailout, scope);
    }
}

bool answerAndAsk(WaveStore& w, WaveSource& source, const Quaternion& c, int maxIterations,
                  double bailout, EstimateScope& scope, BatchCounts& counts);

// Gives the source the estimates of the ended orbits and takes the points that wait now; false
// when the source gives the wave up. The lanes' state is stored and settled: the flags tell
// whether any step since they were last read faulted, and if one did, no lane's orbit since
// then is trusted (a flag does not say whose it is): the scalar estimator takes every such
// point again from its start.
bool handOut(WaveStore& w, WaveSource& source, int lanes, const Quaternion& c, int maxIterations,
             double bailout, EstimateScope& scope, BatchCounts& counts) {
    if (EstimateScope::faulted()) {
        scope.clear();
        ++counts.fallbacks;
        for (int e = 0; e < w.endedCount; ++e) {
            answerScalar(w, w.endedTicket[e], w.endedStart[e], c, maxIterations, bailout, scope,
                         counts);
        }
        for (int l = 0; l < lanes; ++l) {
            if ((w.busy >> l & 1) == 0) continue;
            answerScalar(w, w.laneTicket[l], w.laneStart[l], c, maxIterations, bailout, scope,
                         counts);
        }
        w.busy = 0;
    } else if (w.endedCount > 0) {
        // Whole groups while lanes still run (the rest wait for the next hand-out, first in
        // line), everything once none does.
        const bool idle = w.busy == 0;
        const int finished =
            idle || w.endedCount < lanes ? w.endedCount : w.endedCount - w.endedCount % lanes;
        // The groups read whole vectors: the rows past the last ended orbit are zeros.
        for (int e = finished; e % lanes != 0; ++e) {
            for (int q = 0; q < kRows; ++q) w.ended[q][e] = 0;
        }
        for (int at = 0; at < finished; at += lanes) {
            finishGroup(w, at, std::min(lanes, finished - at), c, maxIterations, bailout, scope,
                        counts);
        }
        for (int e = finished; e < w.endedCount; ++e) {
            const int to = e - finished;
            for (int q = 0; q < kRows; ++q) w.ended[q][to] = w.ended[q][e];
            w.endedTicket[to] = w.endedTicket[e];
            w.endedStart[to] = w.endedStart[e];
        }
        w.endedCount -= finished;
        return answerAndAsk(w, source, c, maxIterations, bailout, scope, counts);
    }
    w.endedCount = 0;
    return answerAndAsk(w, source, c, maxIterations, bailout, scope, counts);
}

bool answerAndAsk(WaveStore& w, WaveSource& source, const Quaternion& c, int maxIterations,
                  double bailout, EstimateScope& scope, BatchCounts& counts) {
    // The waiting points are all in lanes (a lane would wait for one otherwise).
    w.pendingCount = 0;
    w.pendingAt = 0;
    for (;;) {
        if (w.answerCount > 0) {
            const bool more = source.answer(w.answerTicket, w.answer, w.gradient, w.answerCount);
            w.answerCount = 0;
            if (!more) return false;
        }
        // Points that wait for lanes (after the answers of those with a NaN part) go first.
        if (w.pendingCount > 0) break;
        w.pendingCount = source.ask(w.pending, w.pendingTicket, kWaveRoom);
        w.pendingAt = 0;
        // A point with a NaN part takes the scalar estimator, which reports it as invalid.
        int kept = 0;
        for (int p = 0; p < w.pendingCount; ++p) {
            const Quaternion& z = w.pending[p];
            if (std::isnan(z.r) || std::isnan(z.i) || std::isnan(z.j) || std::isnan(z.k)) {
                answerScalar(w, w.pendingTicket[p], z, c, maxIterations, bailout, scope, counts);
            } else {
                w.pending[kept] = z;
                w.pendingTicket[kept++] = w.pendingTicket[p];
            }
        }
        w.pendingCount = kept;
        if (w.answerCount == 0) break;
    }
    // The source's own arithmetic raised these: they are no orbit's.
    scope.checkCaller();
    return true;
}

}  // namespace

HWY_INLINE hn::Mask<D> maskOf(unsigned bits) {
    const std::uint8_t byte = static_cast<std::uint8_t>(bits);
    return hn::LoadMaskBits(D(), &byte);
}

HWY_INLINE unsigned bitsOf(hn::Mask<D> mask) {
    std::uint8_t byte = 0;
    hn::StoreMaskBits(D(), mask, &byte);
    return byte;
}

// The lanes of `q` in four rows of kMaxBatch.
HWY_INLINE void storeLanes(const VQ& q, double* to) {
    const D d;
    hn::Store(q.r, d, to);
    hn::Store(q.i, d, to + kMaxBatch);
    hn::Store(q.j, d, to + 2 * kMaxBatch);
    hn::Store(q.k, d, to + 3 * kMaxBatch);
}

// estimateWave (see there) on this target. The loop steps every lane; where some orbit has
// ended (escaped, or reached the limit), the ended orbits join those waiting for their final
// formulas, and waiting points take the free lanes. A free lane holds zeros (z, z', z'' and
// c), which stay zero and raise no flag.
void Wave(WaveSource& source, const Quaternion& c, int maxIterations, double bailout,
          EstimateScope& scope, BatchCounts& counts) {
    const D d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const bool early = source.answersAsk();
    // Free lanes worth filling at once (see kRefillShare); a batch fills them all at the end.
    const int refillAt = early ? std::max(1, lanes * kRefillShare / kMaxBatch) : lanes + 1;
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0);
    const V limit = hn::Set(d, bailout);
    const V bound = hn::Set(d, static_cast<double>(maxIterations));
    const V index = hn::Iota(d, 0.0);
    const VQ constant{hn::Set(d, c.r), hn::Set(d, c.i), hn::Set(d, c.j), hn::Set(d, c.k)};
    WaveStore w;
    VQ z{zero, zero, zero, zero}, dz = z, ddz = z, cc = z;
    V n = zero;
    std::uint64_t issued = 0;
    std::uint64_t useful = 0;
    bool more = handOut(w, source, lanes, c, maxIterations, bailout, scope, counts);
    unsigned filled = more ? refill(w, lanes) : 0;
    unsigned ended = 0;
    while (more) {
        // The lanes that ended or were emptied hold zeros; the filled ones start an orbit.
        const auto fresh = maskOf(filled);
        const auto busy = maskOf(w.busy);
        const auto cleared = hn::Or(maskOf(ended), hn::Not(busy));
        for (unsigned bits = filled; bits != 0; bits &= bits - 1) {
            const int l = std::countr_zero(bits);
            const auto lane = index == hn::Set(d, static_cast<double>(l));
            const Quaternion& start = w.laneStart[l];
            z = VQ{hn::IfThenElse(lane, hn::Set(d, start.r), z.r),
                   hn::IfThenElse(lane, hn::Set(d, start.i), z.i),
                   hn::IfThenElse(lane, hn::Set(d, start.j), z.j),
                   hn::IfThenElse(lane, hn::Set(d, start.k), z.k)};
        }
        z = text::zeroWhere<L>(hn::AndNot(fresh, cleared), z);
        // z' = 1, z'' = 0, n = 1: the start of distanceEstimate's orbit.
        dz = text::zeroWhere<L>(hn::Or(fresh, cleared), dz);
        dz.r = hn::IfThenElse(fresh, one, dz.r);
        ddz = text::zeroWhere<L>(hn::Or(fresh, cleared), ddz);
        n = hn::IfThenElse(fresh, one, hn::IfThenZeroElse(cleared, n));
        cc = VQ{hn::IfThenElseZero(busy, constant.r), hn::IfThenElseZero(busy, constant.i),
                hn::IfThenElseZero(busy, constant.j), hn::IfThenElseZero(busy, constant.k)};
        if (w.busy == 0) break;

        // distanceEstimate's loop: an orbit ends where |z|² reaches the bailout or n the limit.
        // An ended orbit is set aside and its lane steps zeros until enough lanes are free to be
        // worth filling: taking the orbits out and filling lanes costs several steps.
        VQ zOut{zero, zero, zero, zero}, dzOut = zOut, ddzOut = zOut;
        V nOut = zero;
        auto running = busy;
        auto waiting = hn::FirstN(d, 0);
        for (;;) {
            auto done = hn::And(hn::Or(text::normSquared<L>(z) >= limit, n >= bound), running);
            while (hn::AllFalse(d, done)) {
                n = hn::Add(n, one);
                text::orbitStep<L>(z, dz, ddz, cc);
                ++issued;
                done = hn::And(hn::Or(text::normSquared<L>(z) >= limit, n >= bound), running);
            }
            zOut = text::select<L>(done, z, zOut);
            dzOut = text::select<L>(done, dz, dzOut);
            ddzOut = text::select<L>(done, ddz, ddzOut);
            nOut = hn::IfThenElse(done, n, nOut);
            waiting = hn::Or(waiting, done);
            running = hn::AndNot(done, running);
            if (hn::AllFalse(d, running) || static_cast<int>(hn::CountTrue(d, waiting)) >= refillAt)
                break;
            z = text::zeroWhere<L>(done, z);
            dz = text::zeroWhere<L>(done, dz);
            ddz = text::zeroWhere<L>(done, ddz);
            cc = text::zeroWhere<L>(done, cc);
        }
        // The ended orbits join those that wait, side by side. (Highway's Compress copies a
        // table on some targets: the lanes are copied one by one instead.)
        HWY_ALIGN double lane[kRows][kMaxBatch];
        storeLanes(zOut, lane[0]);
        storeLanes(dzOut, lane[4]);
        storeLanes(ddzOut, lane[8]);
        hn::Store(nOut, d, lane[kStepsRow]);
        ended = bitsOf(waiting);
        for (unsigned bits = ended; bits != 0; bits &= bits - 1) {
            const int l = std::countr_zero(bits);
            const int e = w.endedCount++;
            for (int q = 0; q < kRows; ++q) w.ended[q][e] = lane[q][l];
            w.endedTicket[e] = w.laneTicket[l];
            w.endedStart[e] = w.laneStart[l];
            useful += static_cast<std::uint64_t>(lane[kStepsRow][l]) - 1;
        }
        w.busy &= ~ended;
        filled = refill(w, lanes);
        const unsigned all = (1u << lanes) - 1;
        // A lane would wait: the ended orbits are answered now where that may bring new points,
        // else once every lane is free.
        if ((w.busy & all) == all || (!early && w.busy != 0)) continue;
        // The flags of the control register are read by an instruction that the compiler does
        // not see depend on the arithmetic: the lanes' values are made to exist before it.
        // (They are in `lane`, and the asm below reads it.)
        storeLanes(z, lane[0]);
        storeLanes(dz, lane[4]);
        storeLanes(ddz, lane[8]);
        asm volatile("" : : "r"(lane) : "memory");
        more = handOut(w, source, lanes, c, maxIterations, bailout, scope, counts);
        if (!more) scope.clear();
        filled |= more ? refill(w, lanes) : 0;
    }
    counts.issuedLaneSteps += issued * static_cast<std::uint64_t>(lanes);
    counts.usefulLaneSteps += useful;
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
HWY_EXPORT(Wave);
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

void estimateWave(WaveSource& source, const Quaternion& juliaConstant, int maxIterations,
                  double bailout, EstimateScope& scope, BatchCounts& counts) {
#ifdef ZANTIR_VECTOR_ORBITS
    if (batchWidth() > 1 && !hasNaN(juliaConstant) && !std::isnan(bailout)) {
        scope.checkCaller();
        HWY_DYNAMIC_DISPATCH(Wave)(source, juliaConstant, maxIterations, bailout, scope, counts);
        return;
    }
#endif
    Quaternion starts[kWaveRoom], gradients[kWaveRoom];
    int tickets[kWaveRoom];
    double results[kWaveRoom];
    for (;;) {
        const int count = source.ask(starts, tickets, kWaveRoom);
        if (count == 0) return;
        counts.scalarEstimates += static_cast<std::uint64_t>(count);
        for (int p = 0; p < count; ++p) {
            results[p] = distanceEstimate(starts[p], juliaConstant, gradients[p], maxIterations,
                                          bailout, scope);
        }
        if (!source.answer(tickets, results, gradients, count)) return;
    }
}

namespace {

// The points of one batch, handed out at once.
class BatchSource final : public WaveSource {
  public:
    BatchSource(const Quaternion* starts, int count, double* results, Quaternion* gradients)
        : starts(starts), count(count), results(results), gradients(gradients) {}

    int ask(Quaternion* to, int* tickets, int room) override {
        const int given = std::min(room, count - next);
        for (int p = 0; p < given; ++p) {
            to[p] = starts[next];
            tickets[p] = next++;
        }
        return given;
    }
    bool answer(const int* tickets, const double* estimates, const Quaternion* g,
                int answers) override {
        for (int a = 0; a < answers; ++a) {
            results[tickets[a]] = estimates[a];
            gradients[tickets[a]] = g[a];
        }
        return true;
    }
    bool answersAsk() const override { return false; }

  private:
    const Quaternion* starts;
    int count;
    double* results;
    Quaternion* gradients;
    int next = 0;
};

}  // namespace

void estimateBatch(const Quaternion* starts, int count, const Quaternion& juliaConstant,
                   int maxIterations, double bailout, double* results, Quaternion* gradients,
                   EstimateScope& scope, BatchCounts& counts) {
    BatchSource source(starts, count, results, gradients);
    // A single point gains nothing from the lanes.
    if (count == 1) {
        ++counts.scalarEstimates;
        results[0] =
            distanceEstimate(starts[0], juliaConstant, gradients[0], maxIterations, bailout, scope);
        return;
    }
    estimateWave(source, juliaConstant, maxIterations, bailout, scope, counts);
}

}  // namespace zantir

#endif
