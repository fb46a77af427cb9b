// The time to encode a frame into each kind of video against the time to render it: renders
// `frames` frames of examples/animations/turn at width x height with zantir animate (every
// thread), then encodes them into MP4, WebM, the lossless MKV and a GIF as --video does, and
// prints seconds per frame, the share of the rendering time and the file sizes.
//
//   video_encoding [width height [frames]]     (default 1920 1080, 10 frames)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "animate/animate_command.h"
#include "bench_platform.h"
#include "example_scene.h"
#include "platform/stop_request.h"
#include "video/frame_video.h"
#include "video/video_encoder.h"

using namespace zantir;

namespace {

// "<stem><k, zero-padded to digits><extension>".
std::string numbered(const char* stem, int k, int digits, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%0*d%s", stem, digits, k, extension);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 1920;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int frames = argc > 3 ? std::max(2, std::atoi(argv[3])) : 10;
    if (!videoSupported()) {
        std::printf("built without FFmpeg's libraries: nothing to measure\n");
        return 0;
    }
    goToSourceTree();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zantir_video";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    // The keys of the turn at the size asked, writing into the scratch directory.
    std::vector<std::string> args;
    for (int k = 1; k <= 5; ++k) {
        const std::string name = numbered("examples/animations/turn/key", k, 1, ".par");
        std::ifstream in(name);
        std::ostringstream key;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("OUTPUT_", 0) == 0 || line.rfind("XWIDTH_PIXELS", 0) == 0 ||
                line.rfind("YWIDTH_PIXELS", 0) == 0 || line == "END") {
                continue;
            }
            key << line << "\n";
        }
        key << "OUTPUT_TGAFILE " << (dir / "f.tga").string() << "\nXWIDTH_PIXELS " << width
            << "\nYWIDTH_PIXELS " << height << "\nEND\n";
        args.push_back((dir / numbered("key", k, 1, ".par")).string());
        std::ofstream(args.back()) << key.str();
    }
    args.insert(args.end(), {"--frames", std::to_string(frames)});

    BenchPlatform bench;
    std::vector<const char*> argv2;
    for (const std::string& a : args) argv2.push_back(a.c_str());
    auto start = std::chrono::steady_clock::now();
    if (runAnimate(static_cast<int>(argv2.size()), argv2.data(), bench.platform) != 0) {
        std::fprintf(stderr, "the frames did not render\n");
        return 1;
    }
    const double render =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;

    std::vector<std::string> files;
    const int digits = static_cast<int>(std::to_string(frames - 1).size());
    for (int k = 0; k < frames; ++k) {
        files.push_back((dir / numbered("f", k, digits, ".tga")).string());
    }
    std::printf("%d x %d, %d frames of the turn; rendering %.3f s a frame\n", width, height, frames,
                render);
    std::printf("%-6s %-26s %10s %10s %12s\n", "video", "codec", "s/frame", "of render",
                "kB/frame");
    for (const char* name : {"film.mp4", "film.webm", "film.mkv", "film.gif"}) {
        SequenceMedia media;
        media.video = (dir / name).string();
        media.format = *videoFormatOf(name);
        start = std::chrono::steady_clock::now();
        const VideoEnd end = encodeFrames(files, media, bench.console, bench.clock, StopRequest());
        const double encode =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            frames;
        if (end != VideoEnd::Written) {
            std::printf("%-6s not written\n", name + 5);
            continue;
        }
        std::printf("%-6s %-26s %10.3f %9.0f%% %12.0f\n", name + 5, videoFormatName(media.format),
                    encode, 100 * encode / render,
                    static_cast<double>(std::filesystem::file_size(media.video)) / 1000 / frames);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
