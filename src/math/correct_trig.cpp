#include "math/correct_trig.h"

#include <bit>
#include <cstdint>

#include "math/fixed_point.h"

namespace zantir::math {

// Everything in fixed point with 1216 fraction bits. x = M·2^e is reduced modulo 2π exactly
// up to the error of 2π (a few units of the last limb) times what multiplies it: 2^e mod 2π is
// formed by e doublings, each reduced, so the error grows to at most 2^(e+58) units, which
// leaves more than 150 correct bits for the largest doubles. The reduced angle then goes
// through the Taylor series of sine and cosine.

namespace {

constexpr int kLimbs = 20;
using Wide = Fixed<kLimbs>;

// π/2 rounded down to 1216 fraction bits, least significant limb first.
constexpr std::uint64_t kHalfPiLimbs[kLimbs] = {
    0x38c5e6ac410aa577, 0x06caba47b9475b2c, 0xd22c7f51fa499ebf, 0x31b4906c38aba734,
    0x8400f97142c77e0b, 0x9250cca3d9c8b67b, 0x5d3e4822f8963fcc, 0xdc70d7f6b5133f4b,
    0x17feb96de80d6fdb, 0xe89885d34c6fdad6, 0xc90b6aecc4bcfd8d, 0x9fc26adadaa3848b,
    0x605614dbe4be286e, 0xdf2a33679a748636, 0xa29410f31c6809bb, 0x04177d4c76273644,
    0x52049c1114cf98e8, 0x898cc51701b839a2, 0x921fb54442d18469, 0x0000000000000001};

Wide halfPi() {
    Wide w;
    for (int j = 0; j < kLimbs; ++j) w.limb[j] = kHalfPiLimbs[j];
    return w;
}

// y mod 2π for y below 2^60·2π, the quotient estimated from a double and corrected.
Wide reduceBelowTwoPi(Wide y, const Wide& twoPi) {
    std::uint64_t q = static_cast<std::uint64_t>(roundToDouble(y) / 6.283185307179586);
    Wide multiple = twoPi * q;
    while (compare(multiple, y) > 0) multiple = multiple - twoPi;
    y = y - multiple;
    while (compare(y, twoPi) >= 0) y = y - twoPi;
    return y;
}

struct Reduced {
    Wide angle;     // |r| <= about π/4
    bool negative;  // r < 0
    int quadrant;   // |x| = r + quadrant·π/2 modulo 2π
    Wide error;
};

Reduced reduce(double magnitude) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = static_cast<int>(bits >> 52);
    const std::uint64_t mantissa =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int e = biased - 1075;  // magnitude = mantissa·2^e, normal since |x| >= 2^-26
    const Wide quarter = halfPi();
    const Wide twoPi = quarter * 4;

    Wide y;
    int growth;  // log2 of the factor that multiplies the error of 2π
    if (e < 0) {
        y = reduceBelowTwoPi(Wide::fromScaled(mantissa, -e), twoPi);
        growth = 52;
    } else {
        Wide power = Wide::fromInteger(1);
        for (int i = 0; i < e; ++i) {
            power = power + power;
            if (compare(power, twoPi) >= 0) power = power - twoPi;
        }
        y = reduceBelowTwoPi(power * mantissa, twoPi);
        growth = e + 54;
    }

    int quadrant = static_cast<int>(roundToDouble(y) / 1.5707963267948966 + 0.5);
    Wide multiple = quarter * static_cast<std::uint64_t>(quadrant);
    Reduced r;
    r.quadrant = quadrant % 4;
    r.negative = compare(y, multiple) < 0;
    r.angle = r.negative ? multiple - y : y - multiple;
    r.error = Wide::fromScaled(1, Wide::kFractionBits - (growth + 4)) +
              Wide::fromScaled(1024, Wide::kFractionBits);
    return r;
}

// sin and cos of 0 <= r < 1 by their Taylor series, each with positive and negative parts.
void sineCosine(const Wide& r, Wide& sine, Wide& cosine) {
    Wide sPlus = r, sMinus{}, cPlus = Wide::fromInteger(1), cMinus{};
    Wide term = r;  // r^n / n!
    for (std::uint64_t n = 2;; ++n) {
        term = term * r / n;
        if (term.isZero()) break;
        Wide& target = (n % 4 == 0) ? cPlus : (n % 4 == 1) ? sPlus : (n % 4 == 2) ? cMinus : sMinus;
        target = target + term;
    }
    sine = sPlus - sMinus;
    cosine = cPlus - cMinus;
}

double finish(const Wide& magnitude, bool negative, const Wide& error) {
    double rounded;
    if (!roundInterval(magnitude, error, rounded)) rounded = roundToDouble(magnitude);
    return negative ? -rounded : rounded;
}

// which = 0 for the sine, 1 for the cosine.
double evaluate(double x, int which) {
    const bool xNegative = std::bit_cast<std::uint64_t>(x) >> 63;
    const double magnitude = xNegative ? -x : x;
    const Reduced r = reduce(magnitude);
    Wide sine, cosine;
    sineCosine(r.angle, sine, cosine);
    // f(r + k·π/2): sin cycles through sin, cos, −sin, −cos; cos through cos, −sin, −cos, sin.
    const int k = (r.quadrant + which) % 4;
    const bool useCosine = k % 2 == 1;
    bool negative = k >= 2;
    if (!useCosine && r.negative) negative = !negative;  // sin(−r) = −sin r
    if (which == 0 && xNegative) negative = !negative;   // the sine is odd
    return finish(useCosine ? cosine : sine, negative, r.error);
}

constexpr double kTiny = 0x1p-26;

bool isFinite(double x) {
    return (std::bit_cast<std::uint64_t>(x) & 0x7ff0000000000000) != 0x7ff0000000000000;
}

}  // namespace

double sin(double x) {
    if (!isFinite(x)) return x - x;
    // sin x = x − x³/6 rounds to x: x³/6 is below half an ulp of x there.
    if (x > -kTiny && x < kTiny) return x;
    return evaluate(x, 0);
}

double cos(double x) {
    if (!isFinite(x)) return x - x;
    // cos x = 1 − x²/2 rounds to 1: x²/2 is below half an ulp under 1 there.
    if (x > -0x1p-27 && x < 0x1p-27) return 1.0;
    return evaluate(x, 1);
}

}  // namespace zantir::math
