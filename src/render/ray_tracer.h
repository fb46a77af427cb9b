#pragma once

#include "geometry/color.h"

namespace zantir {

// What traces the rays of a render for the render loop, which keeps the output, the order of
// the lines and the sweep band's rows: this process's threads (LocalTracer) or the ranks of an
// MPI job. Every tracer gives the rays, and leaves the sweep band, as one thread tracing the
// grid row after row would.
class RayTracer {
  public:
    virtual ~RayTracer() = default;

    // Grid rows [firstRow, firstRow + rows), all inside the sweep band, into `rays` (grid row
    // after grid row); the sweep buffer then holds their carves. False when a ray was given up
    // on a stop request.
    virtual bool traceBlock(int firstRow, int rows, Color* rays) = 0;
    // One grid row at or beyond the band's end, with the band restart the serial order makes:
    // the row restarts the band only if one of its rays carved.
    virtual bool traceRowBeyondBand(int row, Color* rays) = 0;
    // The seconds a block of lines should take: each block ends with the tracer's slowest part,
    // so a tracer over several processes wants blocks longer than one process does.
    virtual double blockSeconds() const = 0;
    // The lines of the first block: the blocks grow from this size, or shrink, towards
    // blockSeconds().
    virtual int firstBlockLines() const = 0;
    // Whether the tracer can begin the next block while it traces one (expectBlock).
    virtual bool tracesAhead() const { return false; }
    // Before traceBlock: grid rows [firstRow, firstRow + rows) are the next block, whose rays
    // go to `rays` (the render does not touch them before it asks for the block). True when the
    // tracer may begin them while it traces this one: the render then asks for exactly them
    // next, before any stop or other checkpoint, since the band may hold some of their carves.
    // With `gatherFirst` the render reads the band at firstRow (gatherBand) before: the tracer
    // begins none of them until then.
    virtual bool expectBlock(int firstRow, int rows, bool gatherFirst, Color* rays) {
        static_cast<void>(rays);
        return firstRow < 0 && rows < 0 && gatherFirst;
    }
    // On a stop between blocks: whether the block expectBlock named may stay untraced, none
    // of it having been begun. The tracer begins none of it from then on.
    virtual bool forgetExpected() { return true; }
    // Before the band is read whole from grid row `row` on (a checkpoint): the cells that
    // stay where their columns were traced come to this process. False when some never came;
    // the band is then not the state at `row`.
    virtual bool gatherBand(int row) { return row >= 0; }
};

}  // namespace zantir
