// What the sweep checkpoint costs a render: the example scene at 1920 x 1080, rendered with
// every thread, with and without checkpoints. Counters: checkpoints written per render and the
// share of the render's time that rendering was held up for them (the rest of the writing runs
// beside the render). Run with --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true, so that a machine whose speed drifts shows in
// both; OMP_NUM_THREADS sets the threads.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_platform.h"
#include "example_scene.h"
#include "render/render_image.h"
#include "resume/checkpoint_keeper.h"
#include "setup/scene_setup.h"

namespace zantir {
namespace {

void render(benchmark::State& state, bool checkpoints) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zantir_ckpt_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path dir = pattern;
    goToSourceTree();
    const SceneParams params = exampleScene("julia", dir, 1920, 1080);
    BenchPlatform bench;
    SilentConsole& console = bench.console;
    Platform& platform = bench.platform;
    double written = 0, heldUp = 0, total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        RenderContext context;
        if (!setupScene(params, context, platform)) {
            state.SkipWithError("setup failed");
            break;
        }
        CheckpointKeeper keeper(params, context, console);
        RenderOptions options;
        if (checkpoints) {
            keeper.begin();
            options.linesDone = [&keeper](int nextLine) { keeper.linesDone(nextLine); };
            options.wantsLinesDone = [&keeper](int nextLine) {
                return keeper.wantsLines(nextLine);
            };
            options.beforeLines = [&keeper] { keeper.waitForOpening(); };
        }
        renderImage(context, console, options);
        keeper.waitForWrite();
        context.output->close();
        if (checkpoints) keeper.finished();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        written += keeper.checkpointsWritten();
        heldUp += keeper.secondsHeldUp();
    }
    state.counters["checkpoints"] = benchmark::Counter(written, benchmark::Counter::kAvgIterations);
    state.counters["heldUp%"] = total > 0 ? 100 * heldUp / total : 0;
    std::filesystem::remove_all(dir);
}

void BM_RenderWithoutCheckpoints(benchmark::State& state) {
    render(state, false);
}
void BM_RenderWithCheckpoints(benchmark::State& state) {
    render(state, true);
}

BENCHMARK(BM_RenderWithoutCheckpoints)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RenderWithCheckpoints)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace zantir
