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

ChunkTrace traceColumns(const RenderContext& context, SweepBuffer& sweep, int columnBegin,
                        int columnEnd, int firstRow, int rows, int threads, const StopRequest& stop,
                        Color* rays, std::size_t stride, BatchCounts* counts) {
    const Transform& mapping = context.gridMapping();
    const int columns = columnEnd - columnBegin;
    const RayBlock block{firstRow, rows, rays, stride, columnBegin};
    std::atomic<bool> carved{false};
    std::atomic<bool> stopped{false};
    if (batchWidth() > 1) {
        ColumnQueue queue(columnBegin, columnEnd);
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
    // A few slices per thread, so that dear columns still spread over every thread.
    const int slice = std::clamp(columns / (threads * 64), 1, 64);
    const int slices = (columns + slice - 1) / slice;
    parallelFor(threads, slices, [&](int s) {
        const int begin = columnBegin + s * slice;
        const int end = std::min(columnEnd, begin + slice);
        bool sliceCarved = false;
        for (int r = firstRow; r < firstRow + rows; ++r) {
            for (int c = begin; c < end; ++c) {
                if (stopped.load(std::memory_order_relaxed)) return;
                PixelTrace trace = tracePixel(context, sweep, mapping, c, r, stop);
                block.colour(c, r) = trace.colour;
                sliceCarved = sliceCarved || trace.carved;
                if (trace.stopped) stopped.store(true, std::memory_order_relaxed);
            }
        }
        if (sliceCarved) carved.store(true, std::memory_order_relaxed);
    });
    return ChunkTrace{carved.load(), stopped.load()};
}

}  // namespace zantir
