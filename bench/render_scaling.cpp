// Renders fixed scenes with one thread and with every thread, and prints the times, the
// speed-up and the parallel efficiency (speed-up / threads).
//
//   render_scaling [width height]     (default 1920 1080)

#include <omp.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/tga_writer.h"
#include "platform/monotonic_clock.h"
#include "platform/speaker_tone.h"
#include "platform/system_free_memory.h"
#include "platform/terminal_console.h"
#include "render/render_image.h"
#include "scene/parameter_reader.h"
#include "scene/scene_setup.h"

using namespace zantir;

namespace {

class QuietConsole : public Console {
public:
    void clear() override {}
    void print(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view) override {}
};

SceneParams exampleScene(const std::string& output, int width, int height) {
    SceneParams p;
    applyDefaults(p);
    p.outputFile = output;
    p.width = static_cast<std::int16_t>(width);
    p.height = static_cast<std::int16_t>(height);
    p.viewFlags = 2;
    p.realWidth = 3.2 * width / height * 0.75;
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

double renderSeconds(const SceneParams& params, int threads) {
    QuietConsole console;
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
    renderImageParallel(context, console, options);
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

    struct Scene {
        const char* name;
        SceneParams params;
    };
    std::vector<Scene> scenes;
    scenes.push_back({"example", exampleScene((dir / "example.tga").string(), width, height)});
    SceneParams zoomed = exampleScene((dir / "zoomed.tga").string(), width, height);
    zoomed.center = Vec3{0.35, 0.25, 0};
    zoomed.realWidth /= 8;
    zoomed.realHeight /= 8;
    zoomed.nearSurface = 0.0005;
    scenes.push_back({"zoomed", zoomed});
    SceneParams textured = exampleScene((dir / "textured.tga").string(), width, height);
    {
        // The texture: the example itself, at a small size.
        std::string texture = (dir / "texture.tga").string();
        renderSeconds(exampleScene(texture, 256, 192), 0);
        textured.textureFlag = 1;
        textured.textureFile = texture;
    }
    scenes.push_back({"texture", textured});

    const int all = omp_get_max_threads();
    std::printf("%d x %d, %d threads available\n", width, height, all);
    std::printf("%-10s %10s %10s %9s %11s\n", "scene", "1 thread", "all", "speed-up", "efficiency");
    for (const Scene& scene : scenes) {
        double one = renderSeconds(scene.params, 1);
        double many = renderSeconds(scene.params, all);
        double speedUp = one / many;
        std::printf("%-10s %9.2fs %9.2fs %9.2f %11.2f\n", scene.name, one, many, speedUp,
                    speedUp / all);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
