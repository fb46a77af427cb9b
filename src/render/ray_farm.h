#pragma once

#include "geometry/color.h"
#include "render/render_context.h"
#include "scene/scene_params.h"

namespace zantir {

// Traces the rays of a render on more than this process: the process that renders keeps the
// output, the sweep buffer and the order of the lines, and hands blocks of rays to the farm.
// The rays come back as this process would have traced them.
class RayFarm {
  public:
    virtual ~RayFarm() = default;

    // Before the first block: the scene the rays belong to, once its setup succeeded.
    virtual void begin(const SceneParams& params, RenderContext& context) = 0;
    // Grid rows [firstRow, firstRow + rows), all inside the sweep band, into `rays` (grid row
    // after grid row); the sweep buffer then holds their carves. False when a ray was given up
    // on a stop request.
    virtual bool traceBlock(int firstRow, int rows, Color* rays) = 0;
    // One grid row at or beyond the band's end, with the band restart the serial order makes:
    // the row restarts the band only if one of its rays carved.
    virtual bool traceRowBeyondBand(int row, Color* rays) = 0;
    // The seconds a block of lines should take: each block ends with the farm's slowest chunk,
    // so a farm wants blocks longer than one process does.
    virtual double blockSeconds() const = 0;
    // The lines of the first block: every block carries a cost of its own to the farm, and the
    // blocks grow from this size, or shrink, towards blockSeconds().
    virtual int firstBlockLines() const = 0;
};

}  // namespace zantir
