#pragma once

#include "geometry/quaternion.h"

namespace zantir {

// What the orbit of z -> z^2 + c from one point tells the colouring.
struct OrbitValues {
    double trap = 0.0;         // the smallest |z| along the orbit, the starting point included
    double smoothCount = 0.0;  // iterations to escape, made continuous by |z| there; the limit
                               // for an orbit that does not escape
};

// Iterates from `z` until |z|^2 exceeds `bailout` or `maxIterations` squarings are done, as the
// estimator's orbit does, keeping what the colouring needs. Apart from the estimator: its bits
// are not touched. The smooth count of an orbit escaping at iteration n with |z| is
// n + 1 - log2(log |z|), which grows by 1 per iteration and has no steps between them.
OrbitValues orbitValues(const Quaternion& z, const Quaternion& c, int maxIterations,
                        double bailout);

}  // namespace zantir
