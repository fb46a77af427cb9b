#include "render/local_tracer.h"

namespace zantir {

bool LocalTracer::traceBlock(int firstRow, int rows, Color* rays) {
    return !team.trace(firstRow, rows, rays).stopped;
}

bool LocalTracer::traceRowBeyondBand(int row, Color* rays) {
    sweep.beginRow(row);
    const ChunkTrace traced = team.trace(row, 1, rays);
    sweep.endRow(traced.carved);
    return !traced.stopped;
}

bool LocalTracer::expectBlock(int firstRow, int rows, bool gatherFirst, Color* rays) {
    // The band is read whole, for a checkpoint, before the next block: it is one band here, so
    // nothing of that block is begun before.
    if (gatherFirst) return false;
    team.expect(firstRow, rows, rays);
    return true;
}

}  // namespace zantir
