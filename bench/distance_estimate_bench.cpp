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
// machine's widest unit, "scalar" forced to one point at a time. per_step is the time per
// lane-iteration a point needed; utilisation is needed lane-iterations / issued.
void runBatches(benchmark::State& state, const Quaternion& c, double depth, bool scalar) {
    forceScalarEstimates(scalar);
    const int limit = static_cast<int>(state.range(0));
    std::vector<Quaternion> points = nearSurfacePoints(c, 256, depth);
    const double steps = stepsTaken(points, c, limit);
    const int width = batchWidth();
    const char* target = vectorTargetName();
    Quaternion gradients[kMaxBatch];
    double results[kMaxBatch];
    BatchCounts counts;
    for (auto _ : state) {
        EstimateScope scope;
        for (std::size_t i = 0; i < points.size(); i += width) {
            int count = static_cast<int>(std::min<std::size_t>(width, points.size() - i));
            estimateBatch(&points[i], count, c, limit, kBailout, results, gradients, scope, counts);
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

void BM_BatchNearSurface(benchmark::State& state) {
    runBatches(state, Quaternion{-0.2, 0.8, 0.0, 0.0}, 0.0, state.range(1) != 0);
}
BENCHMARK(BM_BatchNearSurface)->ArgsProduct({{30, 100}, {1, 0}});

void BM_BatchInsideLongOrbits(benchmark::State& state) {
    runBatches(state, Quaternion{-1.0, 0.2, 0.0, 0.0}, 0.01, state.range(1) != 0);
}
BENCHMARK(BM_BatchInsideLongOrbits)->ArgsProduct({{100, 3000}, {1, 0}});

}  // namespace
}  // namespace zantir
