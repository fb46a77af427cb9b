#include "render/band_memory.h"

#include <algorithm>

#include "render/render_image.h"

namespace zantir {

namespace {
// Thread stacks, the zlib streams and buffers of a checkpoint, the console.
constexpr std::uint64_t kMemoryReserve = std::uint64_t{1} << 20;
}  // namespace

std::uint64_t memoryBesideBand(int width, int antialias, int gridHeight) {
    const auto pixels = static_cast<std::uint64_t>(width);
    const int gridWidth = width * antialias;
    // A line as colours, as TGA bytes, as 16-bit bytes, and read back for the prefix hash.
    const std::uint64_t lines = pixels * (sizeof(Color) + 3 + 6 + 3);
    // Each grid row's position, and one column of a checkpoint's cells as bytes.
    const std::uint64_t rows = static_cast<std::uint64_t>(gridHeight) * (sizeof(double) + 4);
    return kMemoryReserve + rayBlockBytes(gridWidth, antialias, 0) + lines + rows;
}

std::uint64_t runMemoryBytes(int width, int antialias, int gridHeight, int bandRows) {
    return memoryBesideBand(width, antialias, gridHeight) +
           bandMemoryBytes(bandRows, width * antialias);
}

int sweepBandRows(std::uint64_t freeBytes, int width, int antialias, int gridHeight) {
    const std::uint64_t beside = memoryBesideBand(width, antialias, gridHeight);
    if (freeBytes <= beside) return 0;
    return bandRowsWithin(freeBytes - beside, width * antialias, gridHeight);
}

std::uint64_t bandMemoryBytes(long long rows, int gridWidth) {
    const std::uint64_t cells =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(gridWidth) * sizeof(float);
    return cells + std::min(cells, kBandCopyBytes);
}

int bandRowsWithin(std::uint64_t budget, int gridWidth, int gridHeight) {
    // The inverse of bandMemoryBytes: half the budget while the copy follows the cells.
    const std::uint64_t cells = budget <= 2 * kBandCopyBytes ? budget / 2 : budget - kBandCopyBytes;
    const std::uint64_t rows = cells / (static_cast<std::uint64_t>(gridWidth) * sizeof(float));
    return static_cast<int>(std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(gridHeight)));
}
std::unique_ptr<SweepBuffer> makeSweepBuffer(const RenderContext& context, float initialDepth,
                                             int rows, Console& console) {
    return std::make_unique<SweepBuffer>(
        context.gridMapping(), context.gridWidth(), context.gridHeight(),
        context.output->cursorY * context.antialias, initialDepth, rows, console);
}

}  // namespace zantir
