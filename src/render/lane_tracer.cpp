#include "render/lane_tracer.h"

#include <vector>

#include "render/ray_walk.h"
#include "render/shading.h"
#include "render/view_estimate.h"

namespace zantir {

ChunkTrace traceLanes(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      ColumnQueue& columns, const RayBlock& block, const StopRequest& stop,
                      BatchCounts& counts) {
    struct Lane {
        RayWalk walk;
        int column = -1;  // -1: idle, no column left for it
        int row = 0;
    };
    EstimateScope scope;
    const BatchEstimator estimator;
    const int width = estimator.width();
    // Two groups of lanes on a vector unit, each a batch, both estimated in one call: the one
    // batch's waits hide under the other's work.
    const int groups = width > 1 ? 2 : 1;
    const int laneCount = groups * width;
    const int endRow = block.firstRow + block.rows;
    // The lanes take the columns of this thread's run, two each, before it asks for another.
    ColumnQueue::Run run;
    auto nextColumn = [&] {
        if (run.empty()) run = columns.take(2 * laneCount);
        return run.empty() ? -1 : run.begin++;
    };
    std::vector<Lane> lanes;
    lanes.reserve(static_cast<std::size_t>(laneCount));
    for (int l = 0; l < laneCount; ++l) lanes.push_back({RayWalk(context, sweep, mapping, scope)});

    // The colour of a miss depends on its row alone: each row's once a chunk, not once a ray.
    std::vector<Color> misses(static_cast<std::size_t>(block.rows));
    for (int k = 0; k < block.rows; ++k) {
        misses[static_cast<std::size_t>(k)] = missColour(context, block.firstRow + k);
    }
    for (Lane& lane : lanes) lane.walk.takeMissColours(misses.data(), block.firstRow, block.rows);

    // Runs the lane on until its ray asks for an estimate or no pixel is left for it.
    auto feed = [&](Lane& lane) {
        while (lane.column >= 0 && !lane.walk.asking()) {
            block.colour(lane.column, lane.row) = lane.walk.colour();
            if (++lane.row == endRow) {
                lane.column = nextColumn();
                lane.row = block.firstRow;
            }
            // Another thread gave its rays up: so do the others, at their next pixel.
            if (columns.isClosed()) lane.column = -1;
            if (lane.column < 0) return;
            lane.walk.begin(lane.column, lane.row);
        }
    };
    for (Lane& lane : lanes) {
        lane.column = nextColumn();
        if (lane.column < 0) break;
        lane.row = block.firstRow;
        lane.walk.begin(lane.column, lane.row);
        feed(lane);
    }

    // The questions of one group of lanes and their answers.
    struct Batch {
        BatchStarts starts;
        alignas(64) double results[kMaxBatch];
        Quaternion gradients[kMaxBatch];
        Lane* from[kMaxBatch];
        int count = 0;
    };
    ChunkTrace trace;
    Batch batches[2]{};
    for (;;) {
        int asked = 0;
        for (int g = 0; g < groups; ++g) {
            Batch& batch = batches[g];
            batch.count = 0;
            for (int l = g * width; l < (g + 1) * width; ++l) {
                Lane& lane = lanes[static_cast<std::size_t>(l)];
                if (lane.column < 0) continue;
                batch.from[batch.count] = &lane;
                batch.starts.set(batch.count++, lane.walk.question());
            }
            asked += batch.count;
        }
        if (asked == 0) break;
        if (groups == 2) {
            Batch& a = batches[0];
            Batch& b = batches[1];
            estimator.estimatePair(a.starts, a.count, a.results, a.gradients, b.starts, b.count,
                                   b.results, b.gradients, context.juliaConstant,
                                   context.maxIterations, kBailout, scope, counts);
        } else {
            Batch& a = batches[0];
            estimator.estimate(a.starts, a.count, context.juliaConstant, context.maxIterations,
                               kBailout, a.results, a.gradients, scope, counts);
        }
        for (int g = 0; g < groups && !trace.stopped; ++g) {
            Batch& batch = batches[g];
            for (int i = 0; i < batch.count; ++i) {
                Lane& lane = *batch.from[i];
                if (lane.walk.slow() && stop.givesUpRays()) {
                    columns.close();
                    trace.stopped = true;
                    break;
                }
                lane.walk.answer(batch.results[i], batch.gradients[i]);
                feed(lane);
            }
        }
        if (trace.stopped) break;
    }
    for (const Lane& lane : lanes) trace.carved = trace.carved || lane.walk.carved();
    // Lanes left mid-column by another thread's stop leave their rays unset too.
    trace.stopped = trace.stopped || columns.isClosed();
    return trace;
}

}  // namespace zantir
