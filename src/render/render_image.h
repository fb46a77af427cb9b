#pragma once

#include <cstddef>
#include <functional>

#include "fractal/vector_estimate.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_request.h"
#include "render/ray_farm.h"
#include "render/render_context.h"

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
    // Traces the rays when set; null: a LocalTracer on `threads` threads of this process.
    RayTracer* tracer = nullptr;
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
// request was raised, or a write failed: the writer tells which. No block is begun once the
// stop request is raised; the rays being traced poll it and go on for its grace, so that a stop
// usually ends at the block's end (AtWriterLine) and never waits long for a slow ray.
// The lines of one block of rays (gridWidth x antialias rays a line): enough lines to amortise
// a hand-over, within about 32 MiB, and at most `maxBlockLines` when above 0. The renderer keeps
// two blocks (one traced while the other is handed over), or three of at most two thirds of
// the lines when this process's threads trace the next block ahead: rayBlockBytes is the bytes
// of two.
std::size_t rayBlockLines(int gridWidth, int antialias, int maxBlockLines);
std::size_t rayBlockBytes(int gridWidth, int antialias, int maxBlockLines);

RenderEnd renderImage(RenderContext& context, Console& console, const RenderOptions& options = {});

}  // namespace zantir
