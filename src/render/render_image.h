#pragma once

#include <functional>

#include "fractal/vector_estimate.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_request.h"
#include "render/ray_farm.h"
#include "scene/render_context.h"

namespace zantir {

// Called after lines have been handed to the writer, when the sweep buffer holds exactly the
// state in which rendering line `nextLine` begins.
using LinesDone = std::function<void(int nextLine)>;
// Asked, before a block is handed over, whether LinesDone is wanted at `nextLine`: when not,
// the block is written while the next one is traced, and LinesDone is not called for it.
using WantsLinesDone = std::function<bool(int nextLine)>;

struct RenderOptions {
    int threads = 0;               // 0: as many as OpenMP offers (OMP_NUM_THREADS sets it)
    int maxBlockLines = 0;         // lines traced between two hand-overs; 0: sized from their cost
    const Clock* clock = nullptr;  // for the progress line and the block size; null: the
                                   // monotonic clock, and the progress line shows no times
    StopRequest stop;              // seen between blocks, once every traced line is written
    LinesDone linesDone;
    WantsLinesDone wantsLinesDone;  // null: LinesDone after every block
    // Called before any lines of a block are handed to the writer, on the rendering thread.
    std::function<void()> beforeLines;
    BatchCounts* estimateCounts = nullptr;  // when set, receives what the vector estimates did
    RayFarm* farm = nullptr;  // traces the rays when set, instead of this process's threads
};

// How rendering ended, for what the sweep buffer then holds.
enum class RenderEnd {
    // Every line traced was handed to the writer: the sweep buffer holds the state at the
    // writer's line (complete, stopped between lines, or a write failure: the writer tells).
    AtWriterLine,
    // A stop came while lines were being traced: they were given up and not written, and the
    // sweep buffer holds part of their carves.
    InsideLines,
};

// Renders every remaining line of the writer's image, from its current line, with the rays
// traced by `options.threads` threads; the image is the same, byte for byte, for every thread
// count and block size. With antialiasing each image line is the box-filtered mean of
// antialias x antialias rays per pixel. Returns once the writer has the whole image, the stop
// request was raised, or a write failed: the writer tells which. The rays poll the stop
// request too, so that a stop never waits for a slow ray.
RenderEnd renderImage(RenderContext& context, Console& console, const RenderOptions& options = {});

}  // namespace zantir
