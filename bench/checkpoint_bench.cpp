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

#include "platform/monotonic_clock.h"
#include "platform/speaker_tone.h"
#include "platform/system_free_memory.h"
#include "render/checkpoint_keeper.h"
#include "render/render_image.h"
#include "scene/parameter_reader.h"
#include "scene/scene_setup.h"

namespace zantir {
namespace {

class QuietConsole : public Console {
  public:
    void clear() override {}
    void print(std::string_view) override {}
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view) override {}
};

SceneParams exampleScene(const std::string& output) {
    SceneParams p;
    applyDefaults(p);
    p.outputFile = output;
    p.width = 1920;
    p.height = 1080;
    p.viewFlags = 2;
    p.realWidth = 3.2 * 1920 / 1080 * 0.75;
    p.realHeight = 2.4;
    p.juliaConstant = Quaternion{-0.2, 0.8, 0, 0};
    p.nearSurface = 0.002;
    p.ambient = Color{0.08f, 0.06f, 0.12f};
    p.diffuse = Color{0.95f, 0.75f, 0.35f};
    p.backgroundTop = Color{0.05f, 0.07f, 0.2f};
    p.backgroundBottom = Color{0.55f, 0.6f, 0.8f};
    p.backgroundFlags = 2;
    p.lightDirection = Vec3{1, -1, -1};
    p.yaw = 30;
    p.pitch = 20;
    return p;
}

void render(benchmark::State& state, bool checkpoints) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zantir_ckpt_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path dir = pattern;
    const SceneParams params = exampleScene((dir / "bench.tga").string());
    QuietConsole console;
    MonotonicClock clock;
    SpeakerTone tone;
    SystemFreeMemory memory;
    Platform platform{console, clock, tone, memory};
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
        }
        renderImageParallel(context, console, options);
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
