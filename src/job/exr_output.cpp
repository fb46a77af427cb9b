/*
 * Adds a linear-light EXR to a finished image. The colours come first, read back from the 16-bit
 * lines, and then parallel tasks, one per row, trace a ray through each pixel for depth, normal
 * and orbit. Both steps fill the same pixel array, which goes to the EXR writer last. The output
 * must be closed before this runs, as runImageJob does, and runImageJob also sets the memory
 * estimate aside before rendering.
 */
#include "job/exr_output.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "geometry/frame_change.h"
#include "image/deep_lines.h"
#include "image/exr_writer.h"
#include "platform/file_handle.h"
#include "platform/stop_request.h"
#include "render/parallel_for.h"
#include "render/perspective_tracer.h"
#include "render/shading.h"

namespace zantir {

namespace {

// The passes of pixel (x, y).
void tracePasses(const RenderContext& context, int x, int y, EstimateScope& scope,
                 ExrPixel& pixel) {
    const Vec3 viewPoint = viewFromGrid(*context.screen, x, y);
    const CameraRay ray = viewRay(context, viewPoint);
    RayHit hit;
    // The image is finished: a stop now would leave it without its EXR, so none is taken.
    static const std::atomic<int> never{0};
    const StopRequest stop(never);
    // A failed march counts as a miss: depth becomes infinite, while the normal and orbit keep the
    // values the pixel was created with.
    if (!marchRay(context, ray, stop, scope, hit) || !hit.hit) {
        pixel.depth = std::numeric_limits<float>::infinity();
        return;
    }
    const Vec3 normal = viewNormal(context, hit.gradient);
    pixel.depth = static_cast<float>(hit.distance);
    pixel.normalX = static_cast<float>(normal.x);
    pixel.normalY = static_cast<float>(normal.y);
    pixel.normalZ = static_cast<float>(normal.z);
    pixel.orbit =
        static_cast<float>(orbitValue(context, worldFromView(*context.rotation, hit.point)));
}

// The colours of the 16-bit lines, back in linear light.
bool readColours(const SceneParams& params, std::vector<ExrPixel>& pixels, Console& console) {
    const std::string name = DeepLines::pathFor(params.outputFile);
    const std::size_t count = pixels.size();
    // Each pixel takes 6 bytes, three channels of two, so 100 pixels need 600 bytes after the
    // header.
    std::vector<unsigned char> bytes(DeepLines::kHeaderBytes + count * 6);
    FileHandle file = FileHandle::open(name, "rb");
    // The handle is tested before the read, and a short file fails here before any colour is
    // stored.
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        console.note(
            format("\nProblem writing exrfile to disk: %s (the 16-bit lines '%s' are "
                   "incomplete)",
                   params.exrFile.c_str(), name.c_str()));
        return false;
    }
    const unsigned char* at = bytes.data() + DeepLines::kHeaderBytes;
    // Samples are stored high byte first: bytes 128 and 0 give 32768 / 65535, about 0.5, which a
    // gamma of 2 turns into about 0.25.
    auto channel = [&](std::size_t i) {
        const double v = (at[i * 2] * 256 + at[i * 2 + 1]) / 65535.0;
        return static_cast<float>(params.gamma == 1 ? v : std::pow(v, params.gamma));
    };
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i].colour = Color{channel(i * 3), channel(i * 3 + 1), channel(i * 3 + 2)};
    }
    return true;
}

}  // namespace

std::uint64_t exrOutputMemoryBytes(int width, int height, int colourBits) {
    if (width <= 0 || height <= 0) return 0;
    // Widening before multiplying matters: 50000 x 50000 pixels would overflow an int.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t stored = 3 * (colourBits == 16 ? 2 : 4);
    // A few chunks of lines in OpenEXR's hands while it compresses them, and its own tables.
    const std::uint64_t buffers = 4 * 32 * static_cast<std::uint64_t>(width) * sizeof(ExrPixel);
    // The 6 is the line data read back, which readColours frees on return, so the sum counts
    // buffers that are not all held together.
    return pixels * (sizeof(ExrPixel) + 6 + stored) + buffers + (std::uint64_t{1} << 20);
}

bool writeExrOutput(const SceneParams& params, const RenderContext& context, int threads,
                    Console& console) {
    const int width = context.imageWidth;
    const int height = context.imageHeight;
    std::vector<ExrPixel> pixels(static_cast<std::size_t>(width) * height);
    // Reading first means that missing lines end the job before any ray is traced.
    if (!readColours(params, pixels, console)) return false;
    // Each row writes only its own pixels, so the shared array needs no lock. A thread count of 0
    // or less means all available threads.
    parallelFor(threads > 0 ? threads : availableThreads(), height, [&](int y) {
        EstimateScope scope;
        for (int x = 0; x < width; ++x) {
            tracePasses(context, x, y, scope, pixels[static_cast<std::size_t>(y) * width + x]);
        }
    });
    return writeExr(params.exrFile, width, height, pixels, params.exrBits, console);
}

}  // namespace zantir
