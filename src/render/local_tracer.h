#pragma once

#include "fractal/vector_estimate.h"
#include "platform/stop_request.h"
#include "render/ray_tracer.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"

namespace zantir {

// Traces the rays on `threads` threads of this process, in chunks of columns (through the
// vector lanes where the machine has them).
class LocalTracer : public RayTracer {
  public:
    LocalTracer(const RenderContext& context, SweepBuffer& sweep, int threads,
                const StopRequest& stop)
        : context(context), sweep(sweep), threads(threads), stop(stop) {}

    bool traceBlock(int firstRow, int rows, Color* rays) override;
    bool traceRowBeyondBand(int row, Color* rays) override;
    double blockSeconds() const override { return 0.1; }
    int firstBlockLines() const override { return 1; }

    // What the vector estimates of every block so far did.
    const BatchCounts& counts() const { return batchCounts; }

  private:
    const RenderContext& context;
    SweepBuffer& sweep;
    const int threads;
    const StopRequest& stop;
    BatchCounts batchCounts;
};

}  // namespace zantir
