#include "render/lane_tracer.h"

#include <type_traits>
#include <vector>

#include "render/camera_walk.h"
#include "render/ray_walk.h"
#include "render/shading.h"
#include "render/view_estimate.h"

namespace zantir {

namespace {

// The lanes of either kind of walk: RayWalk for the parallel rays, CameraWalk for a camera's.
// `makeWalk` makes one walk answered through `scope`.
template <class Walk, class MakeWalk>
ChunkTrace traceWalks(const RenderContext& context, ColumnSource& columns, const RayBlock& block,
                      const StopRequest& stop, BatchCounts& counts, EstimateScope& scope,
                      const MakeWalk& makeWalk) {
    struct Lane {
        Walk walk;
        int column = -1;  // -1: idle, no column left for it
        int row = 0;
    };
    const BatchEstimator estimator;
    const int width = estimator.width();
    const int endRow = block.firstRow + block.rows;
    // The lanes take the columns of this thread's run, two each, before it asks for another.
    ColumnSource::Run run;
    auto nextColumn = [&] {
        if (run.empty()) run = columns.take(2 * width);
        return run.empty() ? -1 : run.begin++;
    };
    Lane lanes[kMaxBatch] = {{makeWalk()}, {makeWalk()}, {makeWalk()}, {makeWalk()},
                             {makeWalk()}, {makeWalk()}, {makeWalk()}, {makeWalk()}};

    // The colour of a parallel ray's miss depends on its row alone: each row's once a chunk,
    // not once a ray. A camera ray's miss is seen through its own depth of fog.
    std::vector<Color> misses;
    if constexpr (std::is_same_v<Walk, RayWalk>) {
        misses.resize(static_cast<std::size_t>(block.rows));
        for (int k = 0; k < block.rows; ++k) {
            misses[static_cast<std::size_t>(k)] = missColour(context, block.firstRow + k);
        }
        for (Lane& lane : lanes) {
            lane.walk.takeMissColours(misses.data(), block.firstRow, block.rows);
        }
    }

    // Runs the lane on until its ray asks for an estimate or no pixel is left for it.
    auto feed = [&](Lane& lane) {
        while (lane.column >= 0 && !lane.walk.asking()) {
            block.colour(lane.column, lane.row) = lane.walk.colour();
            if (++lane.row == endRow) {
                columns.finished(lane.column);
                lane.column = nextColumn();
                lane.row = block.firstRow;
            }
            // Another thread gave its rays up: so do the others, at their next pixel.
            if (columns.isClosed()) lane.column = -1;
            if (lane.column < 0) return;
            lane.walk.begin(lane.column, lane.row);
        }
    };
    for (int l = 0; l < width; ++l) {
        lanes[l].column = nextColumn();
        if (lanes[l].column < 0) break;
        lanes[l].row = block.firstRow;
        lanes[l].walk.begin(lanes[l].column, lanes[l].row);
        feed(lanes[l]);
    }

    ChunkTrace trace;
    BatchStarts starts{};
    Quaternion gradients[kMaxBatch];
    double results[kMaxBatch];
    int from[kMaxBatch];
    for (;;) {
        int count = 0;
        for (int l = 0; l < width; ++l) {
            if (lanes[l].column < 0) continue;
            from[count] = l;
            starts.set(count++, lanes[l].walk.question());
        }
        if (count == 0) break;
        estimator.estimate(starts, count, context.juliaConstant, context.maxIterations, kBailout,
                           results, gradients, scope, counts);
        for (int i = 0; i < count; ++i) {
            Lane& lane = lanes[from[i]];
            if (lane.walk.slow() && stop.givesUpRays()) {
                columns.close();
                trace.stopped = true;
                break;
            }
            lane.walk.answer(results[i], gradients[i]);
            feed(lane);
        }
        if (trace.stopped) break;
    }
    for (int l = 0; l < width; ++l) trace.carved = trace.carved || lanes[l].walk.carved();
    // Lanes left mid-column by another thread's stop leave their rays unset too.
    trace.stopped = trace.stopped || columns.isClosed();
    return trace;
}

}  // namespace

ChunkTrace traceLanes(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      ColumnSource& columns, const RayBlock& block, const StopRequest& stop,
                      BatchCounts& counts) {
    EstimateScope scope;
    if (context.camera) {
        return traceWalks<CameraWalk>(context, columns, block, stop, counts, scope,
                                      [&] { return CameraWalk(context, mapping, scope); });
    }
    return traceWalks<RayWalk>(context, columns, block, stop, counts, scope,
                               [&] { return RayWalk(context, sweep, mapping, scope); });
}

}  // namespace zantir
