#pragma once

#include "fractal/estimate_scope.h"
#include "fractal/rescaled_estimate.h"
#include "geometry/quaternion.h"

namespace zantir {

// Distance from `start` to the quaternion Julia set of z -> z^2 + juliaConstant, from the
// orbit carried with its first and second derivatives; 0 when the orbit stays bounded for
// maxIterations or a derivative vanishes. Writes the gradient of the estimate with respect to
// the start point into `gradient` on every call. `bailout` bounds the squared norm of z.
double distanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                        Quaternion& gradient, int maxIterations, double bailout);

// The same inside an EstimateScope: only the sticky flags are read, and the caller's traps
// stay masked between estimates. Bits and mended results are those of the form above.
double distanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                        Quaternion& gradient, int maxIterations, double bailout,
                        EstimateScope& scope);

#ifdef ZANTIR_DIRECT_FP_FLAGS
// The final formulas of an orbit whose steps the caller made, exactly as distanceEstimate's
// plain iteration makes them, raising no flag in `scope`; mended as the estimate mends them.
double finishEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                      const ScaledOrbit& orbit, Quaternion& gradient, int maxIterations,
                      double bailout, EstimateScope& scope);
#endif

}  // namespace zantir
