#pragma once

#include <cmath>

namespace zantir {

// The lane adapter of plain doubles: the arithmetic texts written once for numbers and for
// vectors of them (the *_text-inl.h headers) take one of these as their first parameter, L. A
// vector adapter (math/vector_lanes-inl.h) gives the same operations lane by lane.
struct ScalarLanes {
    using Num = double;
    using Mask = bool;

    static double splat(double x) { return x; }
    static double select(bool mask, double yes, double no) { return mask ? yes : no; }
    static double zeroWhere(bool mask, double x) { return mask ? 0.0 : x; }
    static double sqrt(double x) { return std::sqrt(x); }
    // |x| as the comparison gives it (a -0 stays -0); only its use on numbers that are never
    // zero or NaN is shared with the vector adapter.
    static double abs(double x) { return x < 0 ? -x : x; }
    static bool anyTrue(bool mask) { return mask; }
};

}  // namespace zantir
