#include "render/local_tracer.h"

#include "render/column_chunk.h"

namespace zantir {

bool LocalTracer::traceBlock(int firstRow, int rows, Color* rays) {
    const int gridWidth = context.gridWidth();
    const ChunkTrace trace = traceColumns(context, sweep, 0, gridWidth, firstRow, rows, threads,
                                          stop, rays, gridWidth, &batchCounts);
    return !trace.stopped;
}

bool LocalTracer::traceRowBeyondBand(int row, Color* rays) {
    const int gridWidth = context.gridWidth();
    sweep.beginRow(row);
    const ChunkTrace trace = traceColumns(context, sweep, 0, gridWidth, row, 1, threads, stop, rays,
                                          gridWidth, &batchCounts);
    sweep.endRow(trace.carved);
    return !trace.stopped;
}

}  // namespace zantir
