// Renders three of the examples (the bundled one, a zoom where the sweep carves matter, a
// texture) with one thread and with every thread, and prints the times, the speed-up and the
// parallel efficiency (speed-up / threads).
//
//   render_scaling [width height]     (default 1920 1080)

#include <omp.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "example_scene.h"
#include "image/tga_writer.h"
#include "platform/monotonic_clock.h"
#include "platform/silent_console.h"
#include "platform/speaker_tone.h"
#include "platform/system_free_memory.h"
#include "platform/terminal_console.h"
#include "render/render_image.h"
#include "scene/scene_setup.h"

using namespace zantir;

namespace {

double renderSeconds(const SceneParams& params, int threads) {
    SilentConsole console;
    MonotonicClock clock;
    SpeakerTone tone;
    SystemFreeMemory memory;
    Platform platform{console, clock, tone, memory};
    RenderContext context;
    if (!setupScene(params, context, platform)) {
        std::fprintf(stderr, "setup failed\n");
        std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    RenderOptions options;
    options.threads = threads;
    renderImage(context, console, options);
    auto end = std::chrono::steady_clock::now();
    context.output->close();
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "zantir_scaling";
    std::filesystem::create_directories(dir);

    goToSourceTree();
    const char* scenes[] = {"julia", "zoom", "marble"};
    const int all = omp_get_max_threads();
    std::printf("%d x %d, %d threads available\n", width, height, all);
    std::printf("%-10s %10s %10s %9s %11s\n", "scene", "1 thread", "all", "speed-up", "efficiency");
    for (const char* name : scenes) {
        SceneParams params = exampleScene(name, dir, width, height);
        double one = renderSeconds(params, 1);
        double many = renderSeconds(params, all);
        double speedUp = one / many;
        std::printf("%-10s %9.2fs %9.2fs %9.2f %11.2f\n", name, one, many, speedUp, speedUp / all);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
