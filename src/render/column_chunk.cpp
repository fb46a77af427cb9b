/*
 * Spreads the tracing of a block of rays over threads. The columns sit in one shared queue, and
 * each tracer that parallelFor runs takes from it until nothing is left or the source is closed,
 * writing colours straight into the block. Whether a tracer works in lanes or pixel by pixel
 * depends on batchWidth() alone. Flags and batch counts are gathered per tracer and merged into
 * one result.
 */
#include "render/column_chunk.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "render/column_queue.h"
#include "render/lane_tracer.h"
#include "render/parallel_for.h"
#include "render/pixel_tracer.h"

namespace zantir {

namespace {

// Columns a thread takes at once on the scalar path: its colours fill a few cache lines.
constexpr int kScalarRun = 4;

// The lanes walk the parallel rays and a perspective camera's alike.
bool tracesLanes() {
    return batchWidth() > 1;
}

}  // namespace

int usefulTracers(int columns, int threads) {
    const int perTracer = tracesLanes() ? batchWidth() : 1;
    // With 8 lanes, 100 columns and 16 threads this gives 100 / 8 = 12 tracers; 5 columns give 0,
    // raised to 1. The inner max keeps the upper bound at 1 or more, since std::clamp is undefined
    // when it lies below the lower one.
    return std::clamp(columns / perTracer, 1, std::max(threads, 1));
}

ChunkTrace traceColumnsHere(const RenderContext& context, SweepBuffer& sweep, ColumnSource& columns,
                            const RayBlock& block, const StopRequest& stop, BatchCounts& counts) {
    const Transform& mapping = context.gridMapping();
    if (tracesLanes()) return traceLanes(context, sweep, mapping, columns, block, stop, counts);
    ChunkTrace trace;
    const int endRow = block.firstRow + block.rows;
    for (ColumnSource::Run run = columns.take(kScalarRun); !run.empty();
         run = columns.take(kScalarRun)) {
        for (int r = block.firstRow; r < endRow; ++r) {
            for (int c = run.begin; c < run.end; ++c) {
                // Another thread gave its rays up: so does this one.
                if (columns.isClosed()) {
                    trace.stopped = true;
                    return trace;
                }
                const PixelTrace pixel = tracePixel(context, sweep, mapping, c, r, stop);
                block.colour(c, r) = pixel.colour;
                trace.carved = trace.carved || pixel.carved;
                if (pixel.stopped) {
                    columns.close();
                    trace.stopped = true;
                    return trace;
                }
            }
        }
        // Reported only once the whole run is done, as its columns advance together row by row;
        // the early returns above skip this, so a half-traced column is never reported.
        for (int c = run.begin; c < run.end; ++c) columns.finished(c);
    }
    return trace;
}

ChunkTrace traceColumns(const RenderContext& context, SweepBuffer& sweep, int columnBegin,
                        int columnEnd, int firstRow, int rows, int threads, const StopRequest& stop,
                        Color* rays, std::size_t stride, BatchCounts* counts) {
    ColumnQueue queue(columnBegin, columnEnd);
    return traceColumns(context, sweep, queue, columnBegin, firstRow, rows, threads, stop, rays,
                        stride, counts);
}

ChunkTrace traceColumns(const RenderContext& context, SweepBuffer& sweep, ColumnQueue& queue,
                        int raysColumn, int firstRow, int rows, int threads,
                        const StopRequest& stop, Color* rays, std::size_t stride,
                        BatchCounts* counts) {
    // Only sizes the thread count: if the queue shrinks later, a surplus tracer may find its first
    // take empty and end at once.
    const int columns = queue.end() - queue.next();
    const RayBlock block{firstRow, rows, rays, stride, raysColumn};
    std::atomic<bool> carved{false};
    std::atomic<bool> stopped{false};
    std::mutex countsMutex;
    const int tracers = usefulTracers(columns, threads);
    parallelFor(tracers, tracers, [&](int) {
        // Counted privately and added once under the mutex, so tracers do not contend for it while
        // tracing.
        BatchCounts mine;
        const ChunkTrace trace = traceColumnsHere(context, sweep, queue, block, stop, mine);
        if (trace.carved) carved.store(true, std::memory_order_relaxed);
        if (trace.stopped) stopped.store(true, std::memory_order_relaxed);
        if (counts == nullptr) return;
        const std::lock_guard<std::mutex> lock(countsMutex);
        *counts += mine;
    });
    return ChunkTrace{carved.load(), stopped.load()};
}

}  // namespace zantir
