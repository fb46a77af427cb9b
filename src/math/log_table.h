#pragma once

#include <bit>
#include <cstdint>

namespace zantir::math {

// The logarithm reduces x = 2^k·m with m in [0.6875, 1.375), and m further by a reciprocal r
// from a table indexed by the top 8 bits of m's significand: log x = k·ln 2 − log r +
// log(m·r). The table gives r and −log r as a sum of two doubles.
constexpr int kLogTableBits = 8;
constexpr int kLogTableSize = 1 << kLogTableBits;
// The bits of 0.6875: x's bits minus these give k in the exponent field and the index below it.
constexpr std::uint64_t kLogReductionBase = 0x3fe6000000000000;

struct LogTableEntry {
    double reciprocal;  // r, a multiple of 2^-10, or 1 for the two intervals around 1
    double logHigh;     // −log r = logHigh + logLow, the double nearest and what is left
    double logLow;
};

// The fast stage's error bound, relative, and the width of its rounding test: twice the
// bound, so that the rounding of low ± width cannot shrink the interval below the bound.
constexpr double kLogFastErrorBound = 0x1p-68;
constexpr double kLogFastTestWidth = 2 * kLogFastErrorBound;

extern const LogTableEntry kLogTable[kLogTableSize];
extern const double kLn2High;  // ln 2 with its last bits zero, so k·kLn2High is exact
extern const double kLn2Low;

// The middle of the interval of m that index i covers.
inline double logTableCenter(int i) {
    double low = std::bit_cast<double>(kLogReductionBase +
                                       (static_cast<std::uint64_t>(i) << (52 - kLogTableBits)));
    double high = std::bit_cast<double>(
        kLogReductionBase + (static_cast<std::uint64_t>(i + 1) << (52 - kLogTableBits)));
    return (low + high) / 2;
}

// r for the interval around `center`: 1/center to the nearest 2^-10, so that m·r − 1 is small
// and its products with the two halves of m are exact; exactly 1 next to 1, where log(m·r) must
// keep its relative accuracy.
inline double logTableReciprocal(double center) {
    constexpr double kNearOneBelow = 1.0 - 0x1p-9;
    constexpr double kNearOneAbove = 1.0 + 0x1p-8;
    if (center > kNearOneBelow && center < kNearOneAbove) return 1.0;
    double scaled = 1024.0 / center;
    double nearest = static_cast<double>(static_cast<long long>(scaled + 0.5));
    return nearest / 1024.0;
}

}  // namespace zantir::math
