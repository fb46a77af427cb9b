#pragma once

#include <cstdint>

#include "fractal/estimate_scope.h"
#include "geometry/quaternion.h"

namespace zantir {

// The most points one vector evaluation takes (eight doubles: one AVX-512 register).
inline constexpr int kMaxBatch = 8;

// What the estimates of a batch interface did, for the benchmarks and the report of a render.
struct BatchCounts {
    std::uint64_t vectorBatches = 0;
    std::uint64_t fallbacks = 0;        // vector batches evaluated again by the scalar estimator
    std::uint64_t finishFallbacks = 0;  // vector batches whose final formulas ran again, scalar
    std::uint64_t scalarEstimates = 0;  // points estimated one at a time
    std::uint64_t filledLanes = 0;      // points of the vector batches
    std::uint64_t offeredLanes = 0;     // lanes of the vector batches, filled or not
    std::uint64_t usefulLaneSteps = 0;  // orbit steps of the vector batches that a point needed
    std::uint64_t issuedLaneSteps = 0;  // orbit steps the lanes made, needed or not

    BatchCounts& operator+=(const BatchCounts& o) {
        vectorBatches += o.vectorBatches;
        fallbacks += o.fallbacks;
        finishFallbacks += o.finishFallbacks;
        scalarEstimates += o.scalarEstimates;
        filledLanes += o.filledLanes;
        offeredLanes += o.offeredLanes;
        usefulLaneSteps += o.usefulLaneSteps;
        issuedLaneSteps += o.issuedLaneSteps;
        return *this;
    }
};

// The number of points the vector estimator evaluates at once on this machine: 1 when there
// is no vector unit to use, the build leaves it out, ZANTIR_SCALAR=1 is set in the environment
// or forceScalarEstimates(true) was called.
int batchWidth();
// For tests and measurements: every estimate through the scalar estimator, or back to the
// machine's widest vector unit.
void forceScalarEstimates(bool scalar);
// The name of the instruction set in use ("scalar" when batchWidth() is 1).
const char* vectorTargetName();

// The most points a wave takes from its source at once, and so the most answers it gives back.
inline constexpr int kWaveRoom = 4 * kMaxBatch;

// Where the points of a wave of estimates come from and where their estimates go: a tracer
// whose rays ask for them. A ticket is the source's own name for a point.
class WaveSource {
  public:
    // Writes up to `room` points that wait for an estimate, each with its ticket; 0 when none
    // waits now.
    virtual int ask(Quaternion* starts, int* tickets, int room) = 0;
    // The estimates and gradients of the points of `tickets`, in any order; false gives the
    // wave up (a stop request), leaving the points still in it unanswered.
    virtual bool answer(const int* tickets, const double* results, const Quaternion* gradients,
                        int count) = 0;
    // Whether an answer may bring new points (a ray's next question): then the wave hands
    // each finished point out as soon as a lane would otherwise wait, else only at the end.
    virtual bool answersAsk() const = 0;

  protected:
    ~WaveSource() = default;
};

// distanceEstimate of every point that `source` asks for, until it has none left and every
// answer is given, with the bits the scalar estimator gives each point. The orbits run side by
// side in batchWidth() vector lanes, and a lane whose orbit ends takes the next waiting point
// at once; the final formulas run over the ended orbits several at a time. Where a vector step
// raises a fault flag, every point whose orbit was in a lane since the flags were last read is
// evaluated again by the scalar estimator, which mends it as usual (and so for the final
// formulas of a group of points). With one lane the points go through the scalar estimator.
void estimateWave(WaveSource& source, const Quaternion& juliaConstant, int maxIterations,
                  double bailout, EstimateScope& scope, BatchCounts& counts);

// distanceEstimate of `count` (1 to batchWidth()) points sharing the constant, the limit and
// the bailout, with the bits the scalar estimator gives each of them: one wave of the points.
void estimateBatch(const Quaternion* starts, int count, const Quaternion& juliaConstant,
                   int maxIterations, double bailout, double* results, Quaternion* gradients,
                   EstimateScope& scope, BatchCounts& counts);

}  // namespace zantir
