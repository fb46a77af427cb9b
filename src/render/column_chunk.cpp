#include "render/column_chunk.h"

#include <algorithm>
#include <atomic>

#include "render/parallel_for.h"
#include "render/pixel_tracer.h"

namespace zantir {

ChunkTrace traceColumns(const RenderContext& context, SweepBuffer& sweep, int columnBegin,
                        int columnEnd, int firstRow, int rows, int threads, const StopRequest& stop,
                        Color* rays, std::size_t stride) {
    const Transform& mapping = context.gridMapping();
    const int columns = columnEnd - columnBegin;
    // A few slices per thread, so that dear columns still spread over every thread.
    const int slice = std::clamp(columns / (threads * 8), 1, 64);
    const int slices = (columns + slice - 1) / slice;
    std::atomic<bool> carved{false};
    std::atomic<bool> stopped{false};
    parallelFor(threads, slices, [&](int s) {
        const int begin = columnBegin + s * slice;
        const int end = std::min(columnEnd, begin + slice);
        bool sliceCarved = false;
        for (int j = 0; j < rows; ++j) {
            Color* rowRays = rays + static_cast<std::size_t>(j) * stride - columnBegin;
            for (int c = begin; c < end; ++c) {
                if (stopped.load(std::memory_order_relaxed)) return;
                PixelTrace trace = tracePixel(context, sweep, mapping, c, firstRow + j, stop);
                rowRays[c] = trace.colour;
                sliceCarved = sliceCarved || trace.carved;
                if (trace.stopped) stopped.store(true, std::memory_order_relaxed);
            }
        }
        if (sliceCarved) carved.store(true, std::memory_order_relaxed);
    });
    return ChunkTrace{carved.load(), stopped.load()};
}

}  // namespace zantir
