#include "render/lane_tracer.h"

#include <cmath>

#include "geometry/frame_change.h"
#include "render/shading.h"

namespace zantir {

namespace {

// The search of tracePixel along one ray, step for step, cut where it needs an estimate: it
// asks for the estimate of one point and goes on when the answer comes. The march, the
// back-off and the bisection make exactly the decisions and the arithmetic of tracePixel.
class RayWalk {
  public:
    RayWalk(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
            EstimateScope& scope)
        : context(context),
          sweep(sweep),
          mapping(mapping),
          scope(scope),
          nearSurface(context.nearSurface) {}

    void begin(int c, int r) {
        column = c;
        row = r;
        work = 0;
        current = viewFromGrid(mapping, c, r);
        current.z = sweep.startDepth(c, r);
        // As in tracePixel: a start at or below the back limit needs no estimate.
        if (current.z > kBackLimit) {
            ask(current, Phase::First);
        } else {
            miss();
        }
    }

    bool asking() const { return phase != Phase::Done; }
    // Every kStopPollMask + 1 estimates of the ray.
    bool slow() { return (++work & kStopPollMask) == 0; }
    const Quaternion& question() const { return asked; }
    const Color& colour() const { return result; }
    // Whether a ray of this walk has carved the sweep buffer.
    bool carved() const { return carvedAny; }

    void answer(double d, const Quaternion& g) {
        gradient = g;
        switch (phase) {
            case Phase::First:
                clearance = d;
                probe = Vec3{current.x, current.y, current.z - clearance};
                ask(probe, Phase::March);
                return;
            case Phase::March:
                probeClearance = d;
                march();
                return;
            case Phase::BackOff:
                clearance = d;
                ++backOffSteps;
                backOffOrBisect();
                return;
            case Phase::Bisect:
                probeClearance = d;
                bisect();
                return;
            case Phase::Done:
                return;
        }
    }

  private:
    enum class Phase { First, March, BackOff, Bisect, Done };

    void ask(const Vec3& p, Phase next) {
        askedView = p;
        askedWorld = worldFromView(*context.rotation, p);
        asked = worldQuaternion(context, askedWorld);
        phase = next;
    }

    void march() {
        bool hit = false;
        while (!hit && sweep.startDepth(column, row) > kBackLimit) {
            if (probeClearance > nearSurface) {
                sweep.carve(column, row, clearance);
                carvedAny = true;
                current = probe;
                clearance = probeClearance;
                probe.z = current.z - clearance;
                // A step too small to move the ray: it is on the surface as closely as it can.
                if (probe.z == current.z) {
                    hit = true;
                    break;
                }
                ask(probe, Phase::March);
                return;
            }
            hit = true;
        }
        if (!hit) {
            miss();
            return;
        }
        backOff = nearSurface;
        backOffSteps = 0;
        backOffOrBisect();
    }

    void backOffOrBisect() {
        if (clearance < nearSurface) {
            if (backOffSteps >= kPlainBackOffSteps && backOff < kMaxBackOff) backOff = backOff * 2;
            double backedOff = current.z + backOff;
            if (backedOff != current.z) {
                current.z = backedOff;
                ask(current, Phase::BackOff);
                return;
            }
        }
        probeDepth = clearance;
        halvingStep = clearance;
        probe = Vec3{current.x, current.y, current.z - probeDepth};
        ask(probe, Phase::Bisect);
    }

    void bisect() {
        // As tracePixel: once a halving step no longer moves the probe's depth, or the step has
        // halved to 0, the probe can never move again and is taken as it is.
        if (std::fabs(probeClearance - nearSurface) > context.nearTolerance && halvingStep != 0) {
            halvingStep = halvingStep * kHalf;
            const double before = probeDepth;
            if (probeClearance <= nearSurface) {
                probeDepth = probeDepth - halvingStep;
            } else {
                probeDepth = probeDepth + halvingStep;
            }
            if (probeDepth != before) {
                probe.z = current.z - probeDepth;
                ask(probe, Phase::Bisect);
                return;
            }
        }
        result = shade(context, askedView, askedWorld, gradient, scope);
        phase = Phase::Done;
    }

    void miss() {
        result = missColour(context, row);
        phase = Phase::Done;
    }

    const RenderContext& context;
    SweepBuffer& sweep;
    const Transform& mapping;
    EstimateScope& scope;
    const double nearSurface;
    int column = 0;
    int row = 0;
    Phase phase = Phase::Done;
    Vec3 current, probe, askedView, askedWorld;
    Quaternion asked, gradient;
    double clearance = 0, probeClearance = 0, probeDepth = 0, halvingStep = 0, backOff = 0;
    long backOffSteps = 0;
    unsigned work = 0;
    bool carvedAny = false;
    Color result;
};

}  // namespace

ChunkTrace traceLanes(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                      ColumnQueue& columns, const RayBlock& block, const StopRequest& stop,
                      BatchCounts& counts) {
    struct Lane {
        RayWalk walk;
        int column = -1;  // -1: idle, no column left for it
        int row = 0;
    };
    EstimateScope scope;
    const int width = batchWidth();
    const int endRow = block.firstRow + block.rows;
    // The lanes take the columns of this thread's run, two each, before it asks for another.
    ColumnQueue::Run run;
    auto nextColumn = [&] {
        if (run.empty()) run = columns.take(2 * width);
        return run.empty() ? -1 : run.begin++;
    };
    Lane lanes[kMaxBatch] = {
        {RayWalk(context, sweep, mapping, scope)}, {RayWalk(context, sweep, mapping, scope)},
        {RayWalk(context, sweep, mapping, scope)}, {RayWalk(context, sweep, mapping, scope)},
        {RayWalk(context, sweep, mapping, scope)}, {RayWalk(context, sweep, mapping, scope)},
        {RayWalk(context, sweep, mapping, scope)}, {RayWalk(context, sweep, mapping, scope)}};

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
    for (int l = 0; l < width; ++l) {
        lanes[l].column = nextColumn();
        if (lanes[l].column < 0) break;
        lanes[l].row = block.firstRow;
        lanes[l].walk.begin(lanes[l].column, lanes[l].row);
        feed(lanes[l]);
    }

    ChunkTrace trace;
    Quaternion starts[kMaxBatch], gradients[kMaxBatch];
    double results[kMaxBatch];
    int from[kMaxBatch];
    for (;;) {
        int count = 0;
        for (int l = 0; l < width; ++l) {
            if (lanes[l].column < 0) continue;
            from[count] = l;
            starts[count++] = lanes[l].walk.question();
        }
        if (count == 0) break;
        estimateBatch(starts, count, context.juliaConstant, context.maxIterations, kBailout,
                      results, gradients, scope, counts);
        for (int i = 0; i < count; ++i) {
            Lane& lane = lanes[from[i]];
            // As tracePixel: a ray that has taken very many estimates looks at the stop request
            // now and then, so that a stop never waits long for a slow ray.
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

}  // namespace zantir
