// Speed of the estimator on points near the surface, where the renderer spends its time.
// Counters: seconds per call and per iteration step actually taken.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fractal/distance_estimate.h"
#include "fractal/vector_estimate.h"

namespace zantir {
namespace {

constexpr double kBailout = 10000.0;

// Points where rays along the view axis first come within `closeness` of the set, pushed
// `depth` further in.
std::vector<Quaternion> nearSurfacePoints(const Quaternion& c, int count, double depth) {
    constexpr double kCloseness = 0.002;
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> ux(-1.6, 1.6), uy(-1.2, 1.2);
    std::vector<Quaternion> points;
    Quaternion gradient;
    for (int ray = 0; ray < 100 * count && static_cast<int>(points.size()) < count; ++ray) {
        Quaternion p{ux(rng), uy(rng), 2.5, 0.0};
        while (p.j > -2.5) {
            double d = distanceEstimate(p, c, gradient, 30, kBailout);
            if (d < kCloseness) {
                points.push_back(Quaternion{p.r, p.i, p.j - depth, 0.0});
                break;
            }
            p.j -= d;
        }
    }
    return points;
}

// The number of iteration steps a call makes for each point, summed.
double stepsTaken(const std::vector<Quaternion>& points, const Quaternion& c, int limit) {
    double steps = 0;
    for (const Quaternion& p : points) {
        Quaternion z = p;
        int n = 1;
        while (n < limit && normSquared(z) < kBailout) {
            ++n;
            z = square(z) + c;
        }
        steps += n - 1;
    }
    return steps;
}

void run(benchmark::State& state, const Quaternion& c, double depth) {
    const int limit = static_cast<int>(state.range(0));
    std::vector<Quaternion> points = nearSurfacePoints(c, 256, depth);
    if (points.empty()) {
        state.SkipWithError("no surface found");
        return;
    }
    const double steps = stepsTaken(points, c, limit);
    Quaternion gradient;
    for (auto _ : state) {
        for (const Quaternion& p : points) {
            double d = distanceEstimate(p, c, gradient, limit, kBailout);
            benchmark::DoNotOptimize(d);
            benchmark::DoNotOptimize(gradient);
        }
    }
    using benchmark::Counter;
    const double calls = static_cast<double>(points.size());
    state.counters["per_call"] =
        Counter(calls, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["per_step"] =
        Counter(steps, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["steps_per_call"] = steps / calls;
}

// The example scene's constant, at the surface: the usual work of a render.
void BM_NearSurface(benchmark::State& state) {
    run(state, Quaternion{-0.2, 0.8, 0.0, 0.0}, 0.0);
}
BENCHMARK(BM_NearSurface)->Arg(30)->Arg(100);

// Just inside a set with an attracting interior: with long limits r'³ underflows, so most
// calls mend their final formulas after the plain steps.
void BM_InsideLongOrbits(benchmark::State& state) {
    run(state, Quaternion{-1.0, 0.2, 0.0, 0.0}, 0.01);
}
BENCHMARK(BM_InsideLongOrbits)->Arg(100)->Arg(3000);

// The same points through the batch interface, batchWidth() at a time: "vector" on the
// machine's widest unit, one batch a call or two ("pair", their orbits side by side), "scalar"
// forced to one point at a time. The batches are independent, so that the processor may start
// one before the one before it is done, unless "chained": then each batch's points wait on the
// results of the batch before it (of the same one of the pair), as a tracer's next questions
// wait on its answers. per_step is the time per lane-iteration a point needed; utilisation is
// needed lane-iterations / issued.
enum class Batching { Vector, Scalar, Pair, VectorChained, PairChained };

void runBatches(benchmark::State& state, const Quaternion& c, double depth) {
    const auto batching = static_cast<Batching>(state.range(1));
    const bool pairs = batching == Batching::Pair || batching == Batching::PairChained;
    const bool chained = batching == Batching::VectorChained || batching == Batching::PairChained;
    forceScalarEstimates(batching == Batching::Scalar);
    const int limit = static_cast<int>(state.range(0));
    std::vector<Quaternion> points = nearSurfacePoints(c, 256, depth);
    const double steps = stepsTaken(points, c, limit);
    const BatchEstimator estimator;
    const int width = estimator.width();
    const char* target = vectorTargetName();
    // The batches as the lanes load them, made before the clock runs.
    struct Batch {
        BatchStarts starts;
        int count;
    };
    std::vector<Batch> batches;
    for (std::size_t i = 0; i < points.size(); i += static_cast<std::size_t>(width)) {
        Batch batch{};
        batch.count = static_cast<int>(std::min<std::size_t>(width, points.size() - i));
        for (int l = 0; l < batch.count; ++l) batch.starts.set(l, points[i + l]);
        batches.push_back(batch);
    }
    Quaternion gradients[2][kMaxBatch] = {};
    double results[2][kMaxBatch] = {};
    BatchStarts asked[2] = {};
    // The points of batch b, made to wait on the last results of chain `chain` when chained:
    // adding 0 times a result (finite near the surface) keeps every bit of the point.
    auto starts = [&](std::size_t b, int chain) -> const BatchStarts& {
        if (!chained) return batches[b].starts;
        BatchStarts& s = asked[chain];
        for (int l = 0; l < batches[b].count; ++l) {
            s.r[l] = batches[b].starts.r[l] + 0.0 * results[chain][l];
            s.i[l] = batches[b].starts.i[l];
            s.j[l] = batches[b].starts.j[l];
            s.k[l] = batches[b].starts.k[l];
        }
        return s;
    };
    BatchCounts counts;
    for (auto _ : state) {
        EstimateScope scope;
        std::size_t b = 0;
        if (pairs) {
            for (; b + 1 < batches.size(); b += 2) {
                estimator.estimatePair(starts(b, 0), batches[b].count, results[0], gradients[0],
                                       starts(b + 1, 1), batches[b + 1].count, results[1],
                                       gradients[1], c, limit, kBailout, scope, counts);
                benchmark::DoNotOptimize(results);
                benchmark::DoNotOptimize(gradients);
            }
        }
        for (; b < batches.size(); ++b) {
            estimator.estimate(starts(b, 0), batches[b].count, c, limit, kBailout, results[0],
                               gradients[0], scope, counts);
            benchmark::DoNotOptimize(results);
            benchmark::DoNotOptimize(gradients);
        }
    }
    forceScalarEstimates(false);
    using benchmark::Counter;
    state.counters["per_step"] =
        Counter(steps, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["lanes"] = width;
    if (counts.issuedLaneSteps > 0) {
        state.counters["utilisation"] =
            static_cast<double>(counts.usefulLaneSteps) / counts.issuedLaneSteps;
        state.counters["fallbacks"] = static_cast<double>(counts.fallbacks) / counts.vectorBatches;
        state.counters["finish_fallbacks"] =
            static_cast<double>(counts.finishFallbacks) / counts.vectorBatches;
    }
    state.SetLabel(target);
}

// The second argument: 0 vector, 1 scalar, 2 pairs, 3 vector chained, 4 pairs chained.
void BM_BatchNearSurface(benchmark::State& state) {
    runBatches(state, Quaternion{-0.2, 0.8, 0.0, 0.0}, 0.0);
}
BENCHMARK(BM_BatchNearSurface)->ArgsProduct({{30, 100}, {1, 0, 2, 3, 4}});

void BM_BatchInsideLongOrbits(benchmark::State& state) {
    runBatches(state, Quaternion{-1.0, 0.2, 0.0, 0.0}, 0.01);
}
BENCHMARK(BM_BatchInsideLongOrbits)->ArgsProduct({{100, 3000}, {1, 0, 2, 3, 4}});

}  // namespace
}  // namespace zantir
