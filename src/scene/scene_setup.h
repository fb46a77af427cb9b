#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "scene/render_context.h"
#include "scene/scene_params.h"

namespace zantir {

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

// Fills everything of the render context that the rays read, from checked parameters: texture,
// mappings, rotation, background and image size; no output file and no sweep buffer, so that
// another process can trace the rays of this scene. Returns 1, or 0 after the failing part
// printed what it has to say.
int setupRays(const SceneParams& params, RenderContext& context, Console& console);

// Builds the render context from the parameters: texture, mappings, rotation, background,
// output file and sweep buffer, in that order. Returns 1 when the scene is ready, 0 at the
// first failure (after the failing part printed what it has to say). With `memoryImage` the
// image is kept there (see TgaWriter) and no output file is touched.
int setupScene(const SceneParams& params, RenderContext& context, Platform& platform,
               std::vector<std::uint8_t>* memoryImage = nullptr);

}  // namespace zantir
