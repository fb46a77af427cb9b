#pragma once

#include <cstddef>

#include "fractal/vector_estimate.h"
#include "geometry/color.h"
#include "platform/stop_request.h"
#include "render/chunk_trace.h"
#include "render/column_queue.h"
#include "render/column_source.h"
#include "render/ray_block.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"

namespace zantir {

// How many threads `columns` columns keep busy, of the `threads` at hand: one a lane tracer's
// worth of columns (one a column on the scalar path), and never fewer than one. A thread without
// a column of its own would only wake with every block.
int usefulTracers(int columns, int threads);

// Traces, on the calling thread, the rows of `block` in the columns that `columns` hands out,
// each column top to bottom, until it hands out no more: through the vector estimator's lanes
// when the machine has them, else pixel by pixel. Tells `columns` of each column traced; on a
// stop request closes it. Other threads may trace from the same source at once.
ChunkTrace traceColumnsHere(const RenderContext& context, SweepBuffer& sweep, ColumnSource& columns,
                            const RayBlock& block, const StopRequest& stop, BatchCounts& counts);
// Traces the rays of columns [columnBegin, columnEnd) for grid rows [firstRow, firstRow +
// rows), each column top to bottom, on `threads` threads. The ray of (c, firstRow + j) goes to
// rays[j * stride + c - columnBegin]. The rows must lie inside the band, or be a single row
// that beginRow made the band's first. What the vector batches did is added to `counts`.
ChunkTrace traceColumns(const RenderContext& context, SweepBuffer& sweep, int columnBegin,
                        int columnEnd, int firstRow, int rows, int threads, const StopRequest& stop,
                        Color* rays, std::size_t stride, BatchCounts* counts = nullptr);
// The same for the columns that `queue` hands out, which may give some of them up to another
// party meanwhile; the ray of (c, firstRow + j) goes to rays[j * stride + c - raysColumn].
ChunkTrace traceColumns(const RenderContext& context, SweepBuffer& sweep, ColumnQueue& queue,
                        int raysColumn, int firstRow, int rows, int threads,
                        const StopRequest& stop, Color* rays, std::size_t stride,
                        BatchCounts* counts = nullptr);

}  // namespace zantir
