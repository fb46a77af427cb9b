// The cost of each light and look option, and of the perspective camera, on the bundled example:
// renders julia.par once plain and once with each option, and prints the wall and processor seconds
// and the ratio of the processor seconds to the plain render's (which a busy machine disturbs less
// than the wall time). The PNGs are timed with their writing, the 16-bit one also with the lines it
// is made from. Each is the fastest of `repeats` renders. OMP_NUM_THREADS sets the threads.
//
//   lighting_cost [width height [repeats]]     (default 1920 1080 3)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_platform.h"
#include "example_scene.h"
#include "image/deep_lines.h"
#include "image/png_writer.h"
#include "render/render_image.h"
#include "setup/scene_setup.h"

using namespace zantir;

namespace {

struct Seconds {
    double wall = 0;
    double processor = 0;  // of every thread, user and system
};

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

Seconds seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    work();
    return Seconds{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                   processorSeconds() - processorStart};
}

// The render and, when the scene names a PNG, the PNG's writing.
Seconds renderSeconds(const SceneParams& params) {
    BenchPlatform bench;
    SilentConsole& console = bench.console;
    RenderContext context;
    setUpOrExit(params, context, bench.platform);
    return seconds([&] {
        renderImage(context, console);
        context.output->close();
        if (params.pngFile.empty()) return;
        const std::string deep =
            params.pngBits == 16 ? DeepLines::pathFor(params.outputFile) : std::string();
        if (!writePngFromTga(params.outputFile, params.pngFile, console, deep)) std::exit(1);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zantir_lighting";
    std::filesystem::create_directories(dir);
    goToSourceTree();

    struct Option {
        const char* what;
        std::function<void(SceneParams&)> set;
    };
    const Option options[] = {
        {"plain", [](SceneParams&) {}},
        {"SPECULAR 0.8 20",
         [](SceneParams& p) {
             p.specular = Real2{0.8, 20};
         }},
        {"SHADOWS 1", [](SceneParams& p) { p.shadows = 1; }},
        {"SHADOWS 6", [](SceneParams& p) { p.shadows = 6; }},
        {"AMBIENT_OCCLUSION 8 2",
         [](SceneParams& p) {
             p.occlusion = Real2{8, 2};
         }},
        {"ORBIT_COLORING 1 0.8",
         [](SceneParams& p) {
             p.orbitColoring = Real2{1, 0.8};
         }},
        {"ORBIT_COLORING 2 0.8",
         [](SceneParams& p) {
             p.orbitColoring = Real2{2, 0.8};
         }},
        {"SKY_LIGHT 0.4",
         [](SceneParams& p) {
             p.skyLight = Quaternion{0.4, 0.6, 0.7, 1};
         }},
        {"SKY_LIGHT, occlusion 8 2",
         [](SceneParams& p) {
             p.skyLight = Quaternion{0.4, 0.6, 0.7, 1};
             p.occlusion = Real2{8, 2};
         }},
        {"FOG 0.3",
         [](SceneParams& p) {
             p.fog = Quaternion{0.3, 0.6, 0.6, 0.7};
         }},
        {"GAMMA 2.2", [](SceneParams& p) { p.gamma = 2.2; }},
        // The perspective camera marches every ray from the front, with no band of start depths.
        {"PERSPECTIVE 40", [](SceneParams& p) { p.perspective = 40; }},
        {"PERSPECTIVE 40, lens",
         [](SceneParams& p) {
             p.perspective = 40;
             p.depthOfField = Real2{0.05, 4};
         }},
        {"PNG, 8 bits", [&](SceneParams& p) { p.pngFile = (dir / "julia.png").string(); }},
        {"PNG, OUTPUT_PNGBITS 16",
         [&](SceneParams& p) {
             p.pngFile = (dir / "julia.png").string();
             p.pngBits = 16;
         }},
    };
    std::printf("julia.par at %dx%d, the fastest of %d\n", width, height, repeats);
    std::printf("%-24s %10s %12s %8s\n", "option", "wall s", "processor s", "ratio");
    double plain = 0;
    for (const Option& option : options) {
        SceneParams p = exampleScene("julia", dir, width, height);
        option.set(p);
        Seconds s = renderSeconds(p);
        for (int i = 1; i < repeats; ++i) {
            const Seconds again = renderSeconds(p);
            s.wall = std::min(s.wall, again.wall);
            s.processor = std::min(s.processor, again.processor);
        }
        if (plain == 0) plain = s.processor;
        std::printf("%-24s %10.2f %12.2f %8.2f\n", option.what, s.wall, s.processor,
                    s.processor / plain);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
