// Renders the julia scene of the estimator benchmarks (c = -0.2 + 0.8i, 30 iterations, a
// 4.2666667 x 2.4 window), the same through a 55-degree perspective camera (persp30), and four
// of the examples (the bundled one, a zoom where the sweep carves matter, a texture, the
// perspective one with its 2 x 2 rays and occlusion) with one thread and with every thread, with
// the scalar and with the vector estimator, and prints the times, the speed-ups, the parallel
// efficiency (speed-up / threads), the lane utilisation (needed / issued lane-iterations) and the
// share of vector batches that fell back to the scalar estimator, and how full the batches were
// (points per lane). What the machine allows is measured too: as many single-thread renders
// at once as there are threads, against one alone (shared caches, memory and clock speed
// bound every parallel render); "of allowed" is the speed-up of one render on every thread
// as a share of that. Every time is the best of a few runs.
//
//   render_scaling [width height [scene [runs]]]     (default 1920 1080, every scene, 3 runs)

#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_platform.h"
#include "example_scene.h"
#include "fractal/vector_estimate.h"
#include "image/tga_writer.h"
#include "platform/terminal_console.h"
#include "render/render_image.h"
#include "setup/scene_setup.h"

using namespace zantir;

namespace {

double renderSeconds(const SceneParams& params, int threads, bool scalar, BatchCounts& counts) {
    forceScalarEstimates(scalar);
    BenchPlatform bench;
    SilentConsole& console = bench.console;
    RenderContext context;
    setUpOrExit(params, context, bench.platform);
    auto start = std::chrono::steady_clock::now();
    RenderOptions options;
    options.threads = threads;
    options.estimateCounts = &counts;
    renderImage(context, console, options);
    auto end = std::chrono::steady_clock::now();
    context.output->close();
    forceScalarEstimates(false);
    return std::chrono::duration<double>(end - start).count();
}

double bestSeconds(int runs, const SceneParams& params, int threads, bool scalar,
                   BatchCounts& counts) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        BatchCounts c;
        const double t = renderSeconds(params, threads, scalar, c);
        if (i == 0 || t < best) best = t;
        if (i == 0) counts = c;
    }
    return best;
}

// The time for `copies` single-thread renders of the scene at once, each to its own file.
double concurrentSeconds(const SceneParams& params, int copies) {
    std::vector<SceneParams> each(copies, params);
    for (int i = 0; i < copies; ++i) each[i].outputFile.append(std::to_string(i)).append(".tga");
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < copies; ++i) {
        threads.emplace_back([&each, i] {
            BatchCounts unused;
            renderSeconds(each[i], 1, false, unused);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const SceneParams& p : each) std::filesystem::remove(p.outputFile);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "zantir_scaling";
    std::filesystem::create_directories(dir);

    goToSourceTree();
    const char* scenes[] = {"julia30", "persp30", "julia", "zoom", "marble", "perspective"};
    const int all = omp_get_max_threads();
    std::printf("%d x %d, %d threads available, vector estimator: %s, %d lanes\n", width, height,
                all, vectorTargetName(), batchWidth());
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    std::printf("%-8s %9s %9s %7s %9s %9s %7s %7s %7s %8s %7s %6s %9s %6s %8s %8s\n", "scene",
                "1 scalar", "1 vector", "gain", "all scal", "all vect", "gain", "eff s", "eff v",
                "allowed", "of allw", "lanes", "fallback", "fill", "estim M", "ns/step");
    for (const char* name : scenes) {
        if (argc > 3 && std::string(argv[3]) != name) continue;
        const bool perspective30 = std::string(name) == "persp30";
        const bool julia30 = perspective30 || std::string(name) == "julia30";
        SceneParams params = exampleScene(julia30 ? "julia" : name, dir, width, height);
        if (julia30) {
            params.maxIterations = 30;
            params.realWidth = 4.2666667;
            params.realHeight = 2.4;
        }
        if (perspective30) params.perspective = 55;
        BatchCounts unused, counts;
        double oneScalar = bestSeconds(runs, params, 1, true, unused);
        double oneVector = bestSeconds(runs, params, 1, false, counts);
        double allScalar = bestSeconds(runs, params, all, true, unused);
        double allVector = bestSeconds(runs, params, all, false, unused);
        double together = concurrentSeconds(params, all);
        for (int i = 1; i < runs; ++i)
            together = std::min(together, concurrentSeconds(params, all));
        // The speed-up the machine allows: `all` renders in `together` against one in oneVector.
        double allowed = all * oneVector / together;
        double utilisation =
            counts.issuedLaneSteps ? double(counts.usefulLaneSteps) / counts.issuedLaneSteps : 0;
        double fallbacks =
            counts.vectorBatches
                ? double(counts.fallbacks + counts.finishFallbacks) / counts.vectorBatches
                : 0;
        // Points per lane offered, counting the estimates made one at a time as one lane filled
        // of the batch width.
        double fill = counts.offeredLanes + counts.scalarEstimates * batchWidth()
                          ? double(counts.filledLanes + counts.scalarEstimates) /
                                (counts.offeredLanes + counts.scalarEstimates * batchWidth())
                          : 0;
        // The estimates of one render, and its single-thread vector time per orbit step that some
        // ray needed (the steps its lanes made for rays that had escaped are not counted).
        const double estimates = double(counts.filledLanes + counts.scalarEstimates);
        const double nsPerStep =
            counts.usefulLaneSteps ? oneVector * 1e9 / double(counts.usefulLaneSteps) : 0;
        std::printf(
            "%-8s %8.3fs %8.3fs %7.2f %8.3fs %8.3fs %7.2f %7.2f %7.2f %8.2f %7.2f %6.3f %9.2g "
            "%6.3f %8.2f %8.2f\n",
            name, oneScalar, oneVector, oneScalar / oneVector, allScalar, allVector,
            allScalar / allVector, oneScalar / allScalar / all, oneVector / allVector / all,
            allowed, oneVector / allVector / allowed, utilisation, fallbacks, fill, estimates / 1e6,
            nsPerStep);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
