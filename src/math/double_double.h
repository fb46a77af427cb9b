#pragma once

#include "math/scalar_lanes.h"

namespace zantir::math {

#include "math/error_free_text-inl.h"  // IWYU pragma: export

// The error-free transformations (math/error_free_text-inl.h) of doubles.
using DoubleDouble = text::TwoParts<double>;

inline DoubleDouble twoSum(double a, double b) {
    return text::twoSum<ScalarLanes>(a, b);
}

inline DoubleDouble fastTwoSum(double a, double b) {
    return text::fastTwoSum<ScalarLanes>(a, b);
}

inline DoubleDouble twoProduct(double a, double b) {
    return text::twoProduct<ScalarLanes>(a, b);
}

}  // namespace zantir::math
