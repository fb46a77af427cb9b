#pragma once

#include <cstddef>

namespace zantir::math {

// The natural logarithm rounded to the nearest double (ties to even), the same bits on every
// machine and with every C library. Zero, negative numbers, infinities and NaNs give the values
// of the C library's log and raise the same floating-point flags: −∞ with division by zero for
// ±0, a NaN with invalid operation below zero and for −∞, +∞ for +∞, a quiet NaN for a NaN.
double log(double x);

// The two stages of log, for the tests and the benchmark. logFast forms the logarithm as a sum
// of two doubles within 2^-68 of its value and returns false where that bound does not decide
// the rounding; logExact decides it from integer arithmetic, for positive finite x.
bool logFast(double x, double& result);
// log of each of `count` values, through the vector unit where the machine has one: the same
// bits as log, value for value. For the tests and the benchmark of the vector stage.
void logEach(const double* x, double* out, std::size_t count);
double logExact(double x);

}  // namespace zantir::math
