#pragma once

namespace zantir::math {

// Error-free transformations of IEEE double arithmetic, with no fused multiply-add: each gives
// the rounded result and the exact error, so that high + low equals the exact value.
struct DoubleDouble {
    double high;
    double low;
};

// a + b for any a, b.
inline DoubleDouble twoSum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    double err = (a - (s - bb)) + (b - bb);
    return {s, err};
}

// a + b for |a| >= |b| (or a = 0).
inline DoubleDouble fastTwoSum(double a, double b) {
    double s = a + b;
    return {s, b - (s - a)};
}

// a·b, for products far from overflow and underflow.
inline DoubleDouble twoProduct(double a, double b) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1 splits a double into two 26-bit halves
    double p = a * b;
    double ca = kSplitter * a;
    double aHigh = ca - (ca - a);
    double aLow = a - aHigh;
    double cb = kSplitter * b;
    double bHigh = cb - (cb - b);
    double bLow = b - bHigh;
    double err = (((aHigh * bHigh - p) + aHigh * bLow) + aLow * bHigh) + aLow * bLow;
    return {p, err};
}

}  // namespace zantir::math
