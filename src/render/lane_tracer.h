#pragma once

#include <cstddef>

#include "fractal/vector_estimate.h"
#include "geometry/color.h"
#include "geometry/transform.h"
#include "platform/stop_request.h"
#include "render/sweep_buffer.h"
#include "scene/render_context.h"

namespace zantir {

// Traces the rays of grid columns [firstColumn, endColumn) and grid rows [firstRow, firstRow +
// rows) with batchWidth() rays in flight: each lane owns a column and walks down its rows, and
// a lane whose column is done takes the next one. Whenever a ray needs an estimate (march,
// back-off or bisection) its point joins the next vector batch. The colours are exactly those
// of tracePixel; the colour of ray (c, firstRow + j) goes to rays[j * rowStride + c]. The rows
// must lie in the sweep band. Polls `stop` now and then; false when it gave the rays up on a
// stop request, leaving some colours unset and part of their carves in the sweep cells.
bool traceColumns(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                  int firstColumn, int endColumn, int firstRow, int rows, Color* rays,
                  std::size_t rowStride, const StopRequest& stop, BatchCounts& counts);

}  // namespace zantir
