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

// The start points of a batch, one array per component: the layout of the vector lanes, which
// load them as they are.
struct BatchStarts {
    alignas(64) double r[kMaxBatch];
    alignas(64) double i[kMaxBatch];
    alignas(64) double j[kMaxBatch];
    alignas(64) double k[kMaxBatch];

    void set(int lane, const Quaternion& q) {
        r[lane] = q.r;
        i[lane] = q.i;
        j[lane] = q.j;
        k[lane] = q.k;
    }
    Quaternion get(int lane) const { return Quaternion{r[lane], i[lane], j[lane], k[lane]}; }
};

// estimateBatch with the instruction set chosen once, when it is made, instead of at every
// batch: for a tracer that makes many batches in a row (a chunk of a render). The values of the
// lanes past `count` are never used; `results` and `gradients` have room for kMaxBatch each,
// the vector estimator writing every lane of its width.
class BatchEstimator {
  public:
    BatchEstimator();
    // batchWidth() as it was when this was made.
    int width() const { return lanes; }
    void estimate(const BatchStarts& starts, int count, const Quaternion& juliaConstant,
                  int maxIterations, double bailout, double* results, Quaternion* gradients,
                  EstimateScope& scope, BatchCounts& counts) const;

    using Kernel = bool (*)(const BatchStarts&, int, const Quaternion&, int, double, double*,
                            Quaternion*, EstimateScope&, BatchCounts&);

  private:
    int lanes = 1;
    Kernel kernel = nullptr;  // the vector estimator of the chosen target; none for scalar
};

// distanceEstimate of `count` (1 to batchWidth()) points sharing the constant, the limit and
// the bailout, with the bits the scalar estimator gives each of them: the orbits run side by
// side in vector lanes and the final formulas run per point through the scalar estimator's
// own code. A batch whose vector steps raise a fault flag is evaluated again, point by point,
// by the scalar estimator, which mends it as usual.
void estimateBatch(const Quaternion* starts, int count, const Quaternion& juliaConstant,
                   int maxIterations, double bailout, double* results, Quaternion* gradients,
                   EstimateScope& scope, BatchCounts& counts);

}  // namespace zantir
