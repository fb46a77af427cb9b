#include "fractal/rescaled_estimate.h"

#include <algorithm>
#include <cmath>

#include "math/correct_log.h"

namespace zantir {

// The derivative recurrences are homogeneous: (s·z', s²·z'') for any s follows the same steps,
// and the gradient K·P − M·Q does not change with s while the estimate scales by 1/s. So z'
// and z'' are kept scaled by 2^-e, and the final values are formed from quantities whose
// exponents have been taken out.

namespace {

// Before a step z' and z'' stay below these, so that one step cannot overflow even with |z|
// near the square root of the largest double.
constexpr double kFirstLimit = 0x1p200;
constexpr double kSecondLimit = 0x1p400;
// Below both of these the pair is scaled up, so that a later growth cannot underflow it.
constexpr double kFirstFloor = 0x1p-200;
constexpr double kSecondFloor = 0x1p-400;
// The estimate of a point whose orbit cannot be held in doubles: it is far from the set.
constexpr double kFarAway = 1e300;
// A gradient component above this could overflow when squared by the renderer.
constexpr double kLargeGradient = 0x1p497;
// Past this power of two the second term of the gradient leaves the first below rounding.
constexpr int kNegligibleShift = 1000;
constexpr double kLn2 = 0.6931471805599453;

double maxAbs(const Quaternion& a) {
    return std::max(std::max(std::fabs(a.r), std::fabs(a.i)),
                    std::max(std::fabs(a.j), std::fabs(a.k)));
}

bool isFinite(const Quaternion& a) {
    return std::isfinite(a.r) && std::isfinite(a.i) && std::isfinite(a.j) && std::isfinite(a.k);
}

Quaternion scaled(const Quaternion& a, int exponent) {
    return {std::ldexp(a.r, exponent), std::ldexp(a.i, exponent), std::ldexp(a.j, exponent),
            std::ldexp(a.k, exponent)};
}

// `a` times a power of two that brings its largest component to [1, 2); zero stays zero.
Quaternion unitScaled(const Quaternion& a, int& exponent) {
    double largest = maxAbs(a);
    exponent = 0;
    if (largest == 0.0) return a;
    exponent = std::ilogb(largest);
    return scaled(a, -exponent);
}

// The direction of `a`, also for infinite components; zero when it has none.
Quaternion direction(const Quaternion& a) {
    if (isFinite(a)) {
        int unused;
        return unitScaled(a, unused);
    }
    auto sign = [](double x) { return std::isinf(x) ? std::copysign(1.0, x) : 0.0; };
    return {sign(a.r), sign(a.i), sign(a.j), sign(a.k)};
}

// Brings z' and z'' back into range when they leave it; `e` collects the exponent taken out.
void keepInRange(Quaternion& dz, Quaternion& ddz, int& e) {
    double first = maxAbs(dz);
    double second = maxAbs(ddz);
    bool tooLarge = first > kFirstLimit || second > kSecondLimit;
    bool tooSmall = first < kFirstFloor && second < kSecondFloor;
    if (!tooLarge && !tooSmall) return;
    if (first == 0.0 && second == 0.0) return;
    constexpr int kNone = -100000;
    int fromFirst = first != 0.0 ? std::ilogb(first) : kNone;
    int fromSecond = second != 0.0 ? (std::ilogb(second) + 1) / 2 : kNone;
    int shift = std::max(fromFirst, fromSecond) + 1;
    dz = scaled(dz, -shift);
    ddz = scaled(ddz, -2 * shift);
    e += shift;
}

}  // namespace

ScaledOrbit iterateScaled(const Quaternion& start, const Quaternion& juliaConstant,
                          int maxIterations, double bailout) {
    // The same steps and tests as the plain computation, so z and n come out the same.
    return iterateOrbit(start, juliaConstant, maxIterations, bailout, keepInRange);
}

double finishScaled(const ScaledOrbit& orbit, const Quaternion& start, Quaternion& gradient,
                    int maxIterations) {
    const Quaternion& z = orbit.z;
    const Quaternion& dz = orbit.dz;
    const Quaternion& ddz = orbit.ddz;
    const int e = orbit.exponent;
    const bool limitReached = orbit.n == maxIterations;

    if (!isFinite(z)) {
        gradient = direction(start);
        return limitReached ? 0.0 : kFarAway;
    }
    // Only an unscaled orbit can bring infinite derivatives: on the surface, as far as a double
    // can tell.
    if (!isFinite(dz) || !isFinite(ddz)) {
        gradient = Quaternion{};
        return 0.0;
    }

    // Where nothing was rescaled and |z|² is finite, the plain r, r' and zero test apply, and
    // the plain estimate is kept whenever its own arithmetic stays in range.
    double zz = normSquared(z);
    bool plain = e == 0 && std::isfinite(zz);
    double plainResult = 0.0;
    bool plainResultOk = false;
    if (plain) {
        double r = std::sqrt(zz);
        double rd = std::sqrt(normSquared(dz));
        if (r == 0.0 || rd == 0.0) {
            gradient = Quaternion{};
            return 0.0;
        }
        double l = math::log(r);
        double numerator = r * l;
        double divisor = 2.0 * rd;
        plainResult = numerator / divisor;
        plainResultOk =
            std::isfinite(numerator) && std::isfinite(divisor) && std::isfinite(plainResult);
    }

    // z = zn·2^kz, z' = u·2^(a+e), z'' = v·2^(b+2e), each mantissa with its largest
    // component in [1, 2).
    int kz, a, b;
    Quaternion zn = unitScaled(z, kz);
    Quaternion u = unitScaled(dz, a);
    Quaternion v = unitScaled(ddz, b);
    if (maxAbs(zn) == 0.0 || maxAbs(u) == 0.0) {
        gradient = Quaternion{};
        return 0.0;
    }
    double rn = std::sqrt(normSquared(zn));
    double un = std::sqrt(normSquared(u));
    double l = math::log(rn) + kz * kLn2;

    // K·P = kn·conj(u)·zn, and M·Q = mn·conj(v)·u·2^(kz+b-2a): the exponents of K and P cancel,
    // and those of M and Q leave only that power of two.
    double kn = (1.0 + l) / ((2.0 * rn) * un);
    double mn = (rn * l) / (((2.0 * un) * un) * un);
    Quaternion p = conjugateProduct(u, zn);
    Quaternion q = conjugateProduct(v, u);
    Quaternion first = kn * p;
    Quaternion second = mn * q;
    int shift = kz + b - 2 * a;
    Quaternion g;
    if (maxAbs(second) == 0.0) {
        g = first;
    } else if (shift > kNegligibleShift) {
        g = -1.0 * second;
    } else {
        Quaternion t = scaled(second, shift);
        g = Quaternion{first.r - t.r, first.i - t.i, first.j - t.j, first.k - t.k};
    }
    if (maxAbs(g) > kLargeGradient) {
        int unused;
        g = unitScaled(g, unused);
    }
    gradient = isFinite(g) ? g : Quaternion{};

    if (limitReached) return 0.0;
    if (plainResultOk) return plainResult;
    // d = r·l / (2r') = dn·2^(kz-a-e); past the range it is far away, and an underflow to a
    // tiny or zero value means on the surface to double precision.
    double dn = (rn * l) / (2.0 * un);
    if (dn == 0.0 || !std::isfinite(dn)) return 0.0;
    int dShift = kz - a - e;
    if (std::ilogb(dn) + dShift > 1000) return std::copysign(kFarAway, dn);
    double d = std::ldexp(dn, dShift);
    return std::fabs(d) > kFarAway ? std::copysign(kFarAway, d) : d;
}

}  // namespace zantir
