#pragma once

#include <cstddef>

#include "geometry/color.h"
#include "geometry/transform.h"
#include "platform/stop_request.h"
#include "render/sweep_buffer.h"
#include "scene/render_context.h"

namespace zantir {

// What tracing a chunk of columns produced.
struct ChunkTrace {
    bool carved = false;   // some ray carved the sweep buffer
    bool stopped = false;  // some ray was given up on a stop request
};

// Traces the rays of columns [columnBegin, columnEnd) for grid rows [firstRow, firstRow +
// rows), each column top to bottom, on `threads` threads. The ray of (c, firstRow + j) goes to
// rays[j * stride + c - columnBegin]. The rows must lie inside the band, or be a single row
// that beginRow made the band's first.
ChunkTrace traceColumns(const RenderContext& context, SweepBuffer& sweep, int columnBegin,
                        int columnEnd, int firstRow, int rows, int threads, const StopRequest& stop,
                        Color* rays, std::size_t stride);

}  // namespace zantir
