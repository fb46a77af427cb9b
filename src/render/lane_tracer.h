#pragma once

#include <cstddef>

#include "fractal/vector_estimate.h"
#include "geometry/color.h"
#include "geometry/transform.h"
#include "platform/stop_request.h"
#include "render/chunk_trace.h"
#include "render/column_source.h"
#include "render/ray_block.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"

namespace zantir {

// Traces the rays of `block` in the columns that `columns` hands out, with batchWidth() rays
// in flight: each lane takes a column and walks down its rows, and takes the next column when
// it is done, telling `columns` (finished). Each ray is a RayWalk (a CameraWalk with the
// context's camera) whose questions join the next vector batch; the colours are exactly those of
// tracePixel. The rows must lie in the sweep band, or be a single row that beginRow made the
// band's first; a camera's rays touch no sweep cells and may take any rows. Polls `stop` now and
// then; on a stop request it gives the rays up and closes the queue, leaving some colours unset and
// part of their carves in the sweep cells.
ChunkTrace traceLanes(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      ColumnSource& columns, const RayBlock& block, const StopRequest& stop,
                      BatchCounts& counts);

}  // namespace zantir
