#pragma once

#include <cstdint>

namespace zantir {

// The most cell bytes a checkpoint copies to write them beside the render; above this they are
// written straight from the band, with rendering held up meanwhile, rather than doubled in
// memory.
inline constexpr std::uint64_t kBandCopyBytes = std::uint64_t{64} << 20;

// The memory a sweep band of `rows` rows of `gridWidth` cells takes: its cells and the copy a
// checkpoint makes of them (at most kBandCopyBytes).
std::uint64_t bandMemoryBytes(long long rows, int gridWidth);

// The most rows, up to `gridHeight`, whose band takes no more than `budget` bytes.
int bandRowsWithin(std::uint64_t budget, int gridWidth, int gridHeight);

}  // namespace zantir
