#include "render/column_chunk.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "render/column_queue.h"
#include "render/lane_tracer.h"
#include "render/parallel_for.h"
#include "render/pixel_tracer.h"
#include "render/ray_block.h"

namespace zantir {

namespace {

// Columns a thread takes at once on the scalar path: its colours fill a few cache lines.
constexpr int kScalarRun = 4;

}  // namespace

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
    const Transform& mapping = context.gridMapping();
    const int columns = queue.end() - queue.next();
    const RayBlock block{firstRow, rows, rays, stride, raysColumn};
    std::atomic<bool> carved{false};
    std::atomic<bool> stopped{false};
    // The lanes march parallel rays; a perspective camera's rays take the scalar path.
    if (batchWidth() > 1 && !context.camera) {
        std::mutex countsMutex;
        const int tracers = std::clamp(columns / batchWidth(), 1, threads);
        parallelFor(tracers, tracers, [&](int) {
            BatchCounts mine;
            const ChunkTrace trace = traceLanes(context, sweep, mapping, queue, block, stop, mine);
            if (trace.carved) carved.store(true, std::memory_order_relaxed);
            if (trace.stopped) stopped.store(true, std::memory_order_relaxed);
            if (counts == nullptr) return;
            const std::lock_guard<std::mutex> lock(countsMutex);
            *counts += mine;
        });
        return ChunkTrace{carved.load(), stopped.load()};
    }
    const int tracers = std::clamp(columns, 1, threads);
    parallelFor(tracers, tracers, [&](int) {
        bool columnsCarved = false;
        for (ColumnQueue::Run run = queue.take(kScalarRun); !run.empty();
             run = queue.take(kScalarRun)) {
            for (int r = firstRow; r < firstRow + rows; ++r) {
                for (int c = run.begin; c < run.end; ++c) {
                    if (stopped.load(std::memory_order_relaxed)) return;
                    PixelTrace trace = tracePixel(context, sweep, mapping, c, r, stop);
                    block.colour(c, r) = trace.colour;
                    columnsCarved = columnsCarved || trace.carved;
                    if (trace.stopped) stopped.store(true, std::memory_order_relaxed);
                }
            }
        }
        if (columnsCarved) carved.store(true, std::memory_order_relaxed);
    });
    return ChunkTrace{carved.load(), stopped.load()};
}

}  // namespace zantir
