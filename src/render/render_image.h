#pragma once

#include <functional>

#include "platform/clock.h"
#include "platform/console.h"
#include "render/stop_request.h"
#include "scene/render_context.h"

namespace zantir {

// Renders every remaining pixel in the order of the writer's cursor, one ray at a time.
// Returns 1 when the writer has nothing left to take (complete, stopped by the break key or by
// a write failure: the writer tells which), 0 when a miss had no background to paint.
int renderImage(RenderContext& context, Console& console);

// Called after lines have been handed to the writer, when the sweep buffer holds exactly the
// state in which rendering line `nextLine` begins.
using LinesDone = std::function<void(int nextLine)>;

struct RenderOptions {
    int threads = 0;               // 0: as many as OpenMP offers (OMP_NUM_THREADS sets it)
    int maxBlockLines = 0;         // lines traced between two hand-overs; 0: sized from their cost
    const Clock* clock = nullptr;  // for the elapsed and remaining time of the progress line
    LinesDone linesDone;
    StopRequest stop;  // polled between blocks of lines; the break key unless set
};

// The same image, byte for byte, as renderImage gives, with the rays traced by many threads.
// Handles antialiasing: each image line is the box-filtered mean of antialias x antialias rays
// per pixel.
int renderImageParallel(RenderContext& context, Console& console,
                        const RenderOptions& options = {});

}  // namespace zantir
