#pragma once

#include <cstdint>
#include <memory>

#include "platform/console.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"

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

// The memory a run of an image `width` pixels wide with `antialias` x `antialias` rays a pixel
// and `gridHeight` grid rows takes beside its sweep band: the rays of a block of lines, the
// line buffers, the grid's row positions and a reserve for the threads and the checkpoint's
// streams.
std::uint64_t memoryBesideBand(int width, int antialias, int gridHeight);

// The free memory in which a run of that image gets a band of `bandRows` rows: what the whole
// process takes, band and checkpoint copy included; sweepBandRows is its inverse.
std::uint64_t runMemoryBytes(int width, int antialias, int gridHeight, int bandRows);

// The number of rows of the sweep band for which the whole run fits into `freeBytes`; never
// more than the whole grid, 0 when not even the rest of the run fits.
int sweepBandRows(std::uint64_t freeBytes, int width, int antialias, int gridHeight);

// The sweep band of `rows` rows for the context's ray grid, starting at the writer's line: the
// one way the band is made, at setup and when a resume needs a band of another size.
std::unique_ptr<SweepBuffer> makeSweepBuffer(const RenderContext& context, float initialDepth,
                                             int rows, Console& console);

}  // namespace zantir
