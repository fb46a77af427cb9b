#include "render/lane_tracer.h"

#include <array>
#include <utility>

#include "render/ray_walk.h"
#include "render/view_estimate.h"

namespace zantir {

namespace {

// Rays in flight for each lane: while the orbits of one lane's worth wait for their final
// formulas and their next questions, the other rays' points keep the lanes busy.
constexpr int kRaysPerLane = 2;
constexpr int kMaxRays = kRaysPerLane * kMaxBatch;

struct Ray {
    RayWalk walk;
    int column = -1;  // -1: idle, no column left for it
    int row = 0;
};

template <std::size_t... I>
std::array<Ray, sizeof...(I)> makeRays(const RenderContext& context, SweepBuffer& sweep,
                                       const Transform& mapping, EstimateScope& scope,
                                       std::index_sequence<I...>) {
    return {{((void)I, Ray{RayWalk(context, sweep, mapping, scope)})...}};
}

// The rays of one thread as the source of a wave of estimates: each ray asks for one point at
// a time, and takes the next pixel of its column (or a new column) when its colour is known.
class RayWave final : public WaveSource {
  public:
    RayWave(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
            ColumnQueue& columns, const RayBlock& block, const StopRequest& stop,
            EstimateScope& scope)
        : columns(columns),
          block(block),
          stop(stop),
          endRow(block.firstRow + block.rows),
          rayCount(kRaysPerLane * batchWidth()),
          rays(makeRays(context, sweep, mapping, scope, std::make_index_sequence<kMaxRays>())) {
        for (int t = 0; t < rayCount; ++t) {
            Ray& ray = rays[t];
            ray.column = nextColumn();
            if (ray.column < 0) break;
            ray.row = block.firstRow;
            ray.walk.begin(ray.column, ray.row);
            feed(t);
        }
    }

    int ask(Quaternion* starts, int* tickets, int room) override {
        const int given = std::min(room, readyCount);
        for (int p = 0; p < given; ++p) {
            const int t = ready[--readyCount];
            tickets[p] = t;
            starts[p] = rays[t].walk.question();
        }
        return given;
    }

    bool answer(const int* tickets, const double* results, const Quaternion* gradients,
                int count) override {
        for (int a = 0; a < count; ++a) {
            Ray& ray = rays[tickets[a]];
            if (ray.walk.slow() && stop.givesUpRays()) {
                columns.close();
                stopped = true;
                return false;
            }
            ray.walk.answer(results[a], gradients[a]);
            feed(tickets[a]);
        }
        return true;
    }

    bool answersAsk() const override { return true; }

    ChunkTrace trace() const {
        ChunkTrace trace;
        for (int t = 0; t < rayCount; ++t) trace.carved = trace.carved || rays[t].walk.carved();
        // Rays left mid-column by another thread's stop leave their pixels unset too.
        trace.stopped = stopped || columns.isClosed();
        return trace;
    }

  private:
    int nextColumn() {
        // The rays take the columns of this thread's run before it asks for another.
        if (run.empty()) run = columns.take(rayCount);
        return run.empty() ? -1 : run.begin++;
    }

    // Runs the ray on until it asks for an estimate or no pixel is left for it.
    void feed(int t) {
        Ray& ray = rays[t];
        while (ray.column >= 0 && !ray.walk.asking()) {
            block.colour(ray.column, ray.row) = ray.walk.colour();
            if (++ray.row == endRow) {
                ray.column = nextColumn();
                ray.row = block.firstRow;
            }
            // Another thread gave its rays up: so do the others, at their next pixel.
            if (columns.isClosed()) ray.column = -1;
            if (ray.column < 0) return;
            ray.walk.begin(ray.column, ray.row);
        }
        if (ray.column >= 0) ready[readyCount++] = t;
    }

    ColumnQueue& columns;
    const RayBlock& block;
    const StopRequest& stop;
    const int endRow;
    const int rayCount;
    ColumnQueue::Run run;
    std::array<Ray, kMaxRays> rays;
    // The rays whose questions wait for the wave.
    int ready[kMaxRays];
    int readyCount = 0;
    bool stopped = false;
};

}  // namespace

ChunkTrace traceLanes(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      ColumnQueue& columns, const RayBlock& block, const StopRequest& stop,
                      BatchCounts& counts) {
    EstimateScope scope;
    RayWave wave(context, sweep, mapping, columns, block, stop, scope);
    estimateWave(wave, context.juliaConstant, context.maxIterations, kBailout, scope, counts);
    return wave.trace();
}

}  // namespace zantir
