// Cost per call of the correctly rounded logarithm against the C library's, on the values the
// estimate takes (|z| of escaped orbits, 100 to a few thousand) and on any positive double;
// and the vector stage's cost per value (items per second).
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "math/correct_log.h"

namespace {

std::vector<double> inputs(bool escaped) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> radius(100.0, 3000.0);
    std::vector<double> v(4096);
    for (double& x : v)
        x = escaped ? radius(random) : std::bit_cast<double>(random() % 0x7ff0000000000000);
    return v;
}

template <double (*F)(double)>
void run(benchmark::State& state) {
    const std::vector<double> in = inputs(state.range(0) == 0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(F(in[i]));
        i = (i + 1) & (in.size() - 1);
    }
}

// Per value, through the vector unit: many values at once.
void vectorLog(benchmark::State& state) {
    const std::vector<double> in = inputs(state.range(0) == 0);
    std::vector<double> out(in.size());
    for (auto _ : state) {
        zantir::math::logEach(in.data(), out.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

double libraryLog(double x) {
    return std::log(x);
}
double correctLog(double x) {
    return zantir::math::log(x);
}

}  // namespace

// Argument 0: escaped-orbit radii; 1: any positive double.
BENCHMARK(run<libraryLog>)->Name("std_log")->Arg(0)->Arg(1);
BENCHMARK(run<correctLog>)->Name("zantir_math_log")->Arg(0)->Arg(1);
BENCHMARK(vectorLog)->Name("zantir_math_logEach")->Arg(0)->Arg(1);
