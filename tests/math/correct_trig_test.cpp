/*
 * Checks zantir::math::sin and cos at zeros, a tiny argument and non-finite ones, and, where MPFR
 * is available, against the correctly rounded value for a fixed-seed list of angles. angles()
 * gathers that list, and one loop runs both functions over it, comparing bits.
 */
#include "math/correct_trig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "math/mpfr_reference.h"

namespace zantir::math {
namespace {

std::uint64_t bitsOf(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

TEST(CorrectTrig, ExactValuesAndNonFiniteArguments) {
    // sin keeps the sign of a zero argument, which only the bits show.
    EXPECT_EQ(bitsOf(zantir::math::sin(0.0)), bitsOf(0.0));
    EXPECT_EQ(bitsOf(zantir::math::sin(-0.0)), bitsOf(-0.0));
    EXPECT_EQ(zantir::math::cos(0.0), 1.0);
    EXPECT_EQ(zantir::math::cos(-0.0), 1.0);
    // The next term of the series, x^3 / 6, is near 1e-901 here, far too small to change the
    // rounding, so x itself is the result.
    EXPECT_EQ(zantir::math::sin(1e-300), 1e-300);
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(zantir::math::sin(x)));
        EXPECT_TRUE(std::isnan(zantir::math::cos(x)));
    }
}

#ifdef ZANTIR_HAVE_MPFR

std::vector<double> angles() {
    std::vector<double> in;
    constexpr double kPi = 3.141592653589793;
    // The rotation frame's angles: whole and fractional degrees in radians.
    for (int d = -720; d <= 720; ++d) {
        in.push_back(d * kPi / 180);
        in.push_back((d + 0.5) * kPi / 180);
    }
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> moderate(-20.0, 20.0);
    for (int i = 0; i < 3000; ++i) in.push_back(moderate(random));
    // Around the small-argument shortcuts and the multiples of π/2, where reduction cancels.
    for (double t : {0x1p-27, 0x1p-26, 0x1p-20}) {
        // Takes each threshold, the double just below it and, negated, the double just above it.
        in.push_back(t);
        in.push_back(std::nextafter(t, 0.0));
        in.push_back(-std::nextafter(t, 1.0));
    }
    for (int k = 1; k <= 200; ++k) {
        // Here cos for odd k, or sin for even k, is close to 0, so an error left by the reduction
        // is large relative to the result.
        double x = k * (kPi / 2);
        in.push_back(x);
        in.push_back(std::nextafter(x, 0.0));
        in.push_back(std::nextafter(x, 1e300));
    }
    // Any finite double, huge ones included.
    for (int i = 0; i < 300; ++i) {
        double x = std::bit_cast<double>(random() % 0x7ff0000000000000);
        in.push_back(i % 2 ? x : -x);
    }
    in.push_back(std::numeric_limits<double>::max());
    in.push_back(0x1p1023);
    in.push_back(1e22);
    return in;
}

TEST(CorrectTrig, EqualsTheCorrectlyRoundedValue) {
    MpfrReference mpfr;
    for (double x : angles()) {
        ASSERT_EQ(bitsOf(zantir::math::sin(x)), bitsOf(mpfr.sin(x)))
            << "sin " << std::hexfloat << x;
        ASSERT_EQ(bitsOf(zantir::math::cos(x)), bitsOf(mpfr.cos(x)))
            << "cos " << std::hexfloat << x;
    }
}

#endif

}  // namespace
}  // namespace zantir::math
