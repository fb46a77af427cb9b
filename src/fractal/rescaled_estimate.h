#pragma once

#include "geometry/quaternion.h"

namespace zantir {

// The estimate and gradient of distanceEstimate, computed so that nothing overflows: z' and
// z'' are carried scaled by exact powers of two, and the final values are formed from them
// with r' brought near 1. Agrees with the plain computation to rounding wherever that one
// stays in range. For a start point whose orbit leaves the range of a double (or z itself
// cannot be held) it returns a large finite estimate and the gradient along `start`; an
// enormous gradient is scaled down to a largest component between 1 and 2, since only its
// direction is used. Expects arguments without NaN. Raises no fault itself except for a
// constant near the largest double, where z overflows; call it with the traps masked.
double rescaledDistanceEstimate(const Quaternion& start, const Quaternion& juliaConstant,
                                Quaternion& gradient, int maxIterations, double bailout);

}  // namespace zantir
