#pragma once

#include "geometry/quaternion.h"

namespace zantir {

// Distance from `start` to the quaternion Julia set of z -> z^2 + juliaConstant, from the
// orbit carried with its first and second derivatives; 0 when the orbit stays bounded for
// maxIterations or a derivative vanishes. Writes the gradient of the estimate with respect to
// the start point into `gradient` on every call. `bailout` bounds the squared norm of z.
double distanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                        Quaternion& gradient, int maxIterations, double bailout);

}  // namespace zantir
