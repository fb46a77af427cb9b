#include "math/correct_log.h"

#include <bit>
#include <cstdint>

#include "math/double_double.h"
#include "math/fixed_point.h"
#include "math/log_table.h"

namespace zantir::math {

#include "math/log_fast_text-inl.h"  // IWYU pragma: keep

// The fast stage, with x = 2^k·m, m in [0.6875, 1.375), r and −log r from the table:
//   log x = k·ln 2 − log r + log1p(z), z = m·r − 1, |z| <= 2^-8,
// with z exact as a sum of two doubles (r has 11 bits, and each half of m times r is exact).
// log1p(z) = z − z²/2 + z³·q(z), q the Taylor series to z^6/9: its remainder is below
// |z|^10/10 <= 2^-83·|z|. The terms are added from the smallest with error-free sums, so the
// only rounding errors that matter are those of z³·q(z) (below 2^-51·|z|³/3), of the table
// (2^-106 relative) and of k·ln 2 (2^-85). Against |log x|, which is at least |z|/2 next to 1,
// at least 2^-9 elsewhere when k = 0 and at least 0.3 when k ≠ 0, that is below 2^-68 relative.

namespace {

struct Reduced {
    int k;
    double m;
    int index;
};

// x = 2^k·m for the bits of a positive normal x.
Reduced reduce(std::uint64_t bits) {
    std::uint64_t offset = bits - kLogReductionBase;
    int index = static_cast<int>((offset >> (52 - kLogTableBits)) % kLogTableSize);
    int k = static_cast<int>(static_cast<std::int64_t>(offset) >> 52);
    double m = std::bit_cast<double>(bits - (offset & (std::uint64_t{0xfff} << 52)));
    return {k, m, index};
}

bool isPositiveNormal(std::uint64_t bits) {
    return bits - 0x0010000000000000 < 0x7fe0000000000000;
}

// Positive subnormals become normal times an exact power of two.
constexpr double kSubnormalScale = 0x1p54;
constexpr int kSubnormalShift = 54;

bool fastFromReduced(const Reduced& x, double& result) {
    const LogTableEntry& t = kLogTable[x.index];
    const double mHigh =
        std::bit_cast<double>(std::bit_cast<std::uint64_t>(x.m) & ~((std::uint64_t{1} << 21) - 1));
    double below, above;
    text::logFastStage<ScalarLanes>(x.k, x.m, mHigh, t.reciprocal, t.logHigh, t.logLow, below,
                                    above);
    if (below != above) return false;
    result = below;
    return true;
}

// ln 2 = 2·atanh(1/3), to the last limb.
template <int L>
Fixed<L> computeLn2() {
    const Fixed<L> t = Fixed<L>::fromInteger(1) / 3;
    const Fixed<L> t2 = Fixed<L>::fromInteger(1) / 9;
    Fixed<L> sum = t, term = t;
    for (std::uint64_t n = 3;; n += 2) {
        term = term * t2;
        if (term.isZero()) break;
        sum = sum + term / n;
    }
    return sum * 2;
}

template <int L>
const Fixed<L>& ln2() {
    static const Fixed<L> value = computeLn2<L>();
    return value;
}

// log x from 2·atanh((m − 1)/(m + 1)) and k·ln 2 in fixed point; false when the error bound
// (a few million units of the last limb, from the truncations of the two series and k times
// that of ln 2) does not decide the rounding.
template <int L>
bool exactFromReduced(const Reduced& x, double& result) {
    constexpr std::uint64_t kErrorUnits = std::uint64_t{1} << 22;
    const std::uint64_t one = std::uint64_t{1} << 53;
    const std::uint64_t mInt = static_cast<std::uint64_t>(x.m * 0x1p53);  // exact
    const bool mNegative = mInt < one;
    const std::uint64_t numerator = mNegative ? one - mInt : mInt - one;

    const Fixed<L> t = Fixed<L>::fromInteger(numerator) / (mInt + one);
    const Fixed<L> t2 = t * t;
    Fixed<L> sum = t, term = t;
    for (std::uint64_t n = 3;; n += 2) {
        term = term * t2;
        if (term.isZero()) break;
        sum = sum + term / n;
    }
    const Fixed<L> logM = sum * 2;

    const bool kNegative = x.k < 0;
    const Fixed<L> kLog2 = ln2<L>() * static_cast<std::uint64_t>(kNegative ? -x.k : x.k);

    Fixed<L> magnitude;
    bool negative;
    if (mNegative == kNegative || logM.isZero() || kLog2.isZero()) {
        magnitude = logM + kLog2;
        negative = logM.isZero() ? kNegative : mNegative;
    } else if (compare(logM, kLog2) > 0) {
        magnitude = logM - kLog2;
        negative = mNegative;
    } else {
        magnitude = kLog2 - logM;
        negative = kNegative;
    }
    double rounded;
    if (!roundInterval(magnitude, kErrorUnits, rounded)) return false;
    result = negative ? -rounded : rounded;
    return true;
}

Reduced reducePositive(double x, int& shift) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    shift = 0;
    if (!isPositiveNormal(bits)) {
        bits = std::bit_cast<std::uint64_t>(x * kSubnormalScale);
        shift = kSubnormalShift;
    }
    Reduced r = reduce(bits);
    r.k -= shift;
    return r;
}

double exactFromPositive(double x) {
    int shift;
    const Reduced r = reducePositive(x, shift);
    double result;
    if (exactFromReduced<5>(r, result)) return result;
    // The logarithm of a double other than 1 is transcendental, so a wider computation
    // settles every case that a narrower one could not; 512 bits are far beyond the closest
    // approach of a logarithm to a rounding boundary.
    if (exactFromReduced<9>(r, result)) return result;
    return result;
}

[[gnu::noinline]] double divide(double a, double b) {
    return a / b;
}

// The values and flags of the C library for what is not a positive finite number.
[[gnu::noinline, gnu::cold]] double special(double x) {
    if (x != x) return x + x;  // a quiet NaN passes, a signalling one raises invalid
    if (x == 0) return divide(-1.0, 0.0);
    if (x < 0) return divide(x - x, 0.0);  // invalid: a NaN
    return x;                              // +∞
}

}  // namespace

bool logFast(double x, double& result) {
    int shift;
    return fastFromReduced(reducePositive(x, shift), result);
}

double logExact(double x) {
    return exactFromPositive(x);
}

double log(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    double result;
    if (isPositiveNormal(bits)) [[likely]] {
        if (fastFromReduced(reduce(bits), result)) [[likely]]
            return result;
        return exactFromPositive(x);
    }
    if (bits - 1 < 0x000fffffffffffff) {  // positive subnormal
        int shift;
        if (fastFromReduced(reducePositive(x, shift), result)) return result;
        return exactFromPositive(x);
    }
    return special(x);
}

}  // namespace zantir::math
