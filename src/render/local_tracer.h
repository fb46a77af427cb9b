#pragma once

#include "fractal/vector_estimate.h"
#include "platform/stop_request.h"
#include "render/ray_tracer.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"
#include "render/tracer_team.h"

namespace zantir {

// Traces the rays on `threads` threads of this process, in chunks of columns (through the
// vector lanes where the machine has them). Threads done with their columns of a block go on
// into the next block's rows of the columns done, while the others end the block.
class LocalTracer : public RayTracer {
  public:
    LocalTracer(const RenderContext& context, SweepBuffer& sweep, int threads,
                const StopRequest& stop)
        : sweep(sweep), team(context, sweep, threads, stop) {}

    bool traceBlock(int firstRow, int rows, Color* rays) override;
    bool traceRowBeyondBand(int row, Color* rays) override;
    double blockSeconds() const override { return 0.1; }
    int firstBlockLines() const override { return 1; }
    bool tracesAhead() const override { return true; }
    bool expectBlock(int firstRow, int rows, bool gatherFirst, Color* rays) override;
    bool forgetExpected() override { return team.forgetExpected(); }

    // What the vector estimates of every block so far did.
    BatchCounts counts() const { return team.counts(); }

  private:
    SweepBuffer& sweep;
    TracerTeam team;
};

}  // namespace zantir
