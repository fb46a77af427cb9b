#include "render/band_memory.h"

#include <algorithm>

namespace zantir {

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

}  // namespace zantir
