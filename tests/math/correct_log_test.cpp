/*
 * Compares zantir::math::log and its stages with independent references, bit for bit: special
 * values and their exception flags with the C library, and, where MPFR is available, ordinary
 * inputs with MPFR. logInputs() builds one fixed-seed list that serves both the scalar and the
 * vector test. The vector stage is held to the scalar log, which is itself held to MPFR, so a
 * fault in the scalar code shows first in the scalar test. Further tests look at how often logFast
 * declines, at logExact alone and at the entries of kLogTable.
 */
#include "math/correct_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "math/log_table.h"
#include "math/mpfr_reference.h"
#include "support/each_vector_target.h"

namespace zantir::math {
namespace {

constexpr int kAllFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT;

struct Outcome {
    double value;
    int flags;
};

// Clears the flags before the call, so that what is read afterwards was raised by f, and again at
// the end, so that nothing carries over into the next measurement.
template <typename F>
Outcome withFlags(F f, double x) {
    std::feclearexcept(FE_ALL_EXCEPT);
    // The volatile load and store make f run on a value the compiler cannot know; a call folded at
    // compile time would raise no flags.
    volatile double in = x;
    volatile double out = f(in);
    Outcome o{out, std::fetestexcept(kAllFlags)};
    std::feclearexcept(FE_ALL_EXCEPT);
    return o;
}

// Comparing representations tells 0.0 from -0.0, which == does not.
std::uint64_t bitsOf(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

TEST(CorrectLog, SpecialValuesMatchTheCLibraryWithTheirFlags) {
    const double inf = std::numeric_limits<double>::infinity();
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    const double snan = std::numeric_limits<double>::signaling_NaN();
    const double cases[] = {0.0,
                            -0.0,
                            -1.0,
                            -inf,
                            inf,
                            qnan,
                            -qnan,
                            snan,
                            1.0,
                            2.0,
                            0.5,
                            1e-310,
                            0x1p-1074,
                            0x1p-1022,
                            -1e-310,
                            std::numeric_limits<double>::max(),
                            2.718281828459045};
    for (double x : cases) {
        Outcome mine = withFlags([](double v) { return zantir::math::log(v); }, x);
        Outcome libc = withFlags([](double v) { return std::log(v); }, x);
        SCOPED_TRACE(::testing::Message() << "x = " << std::hexfloat << x);
        // A NaN has to match only as a NaN, its sign and payload left free.
        EXPECT_EQ(std::isnan(mine.value), std::isnan(libc.value));
        if (!std::isnan(libc.value)) {
            EXPECT_EQ(bitsOf(mine.value), bitsOf(libc.value));
        }
        EXPECT_EQ(mine.flags, libc.flags);
    }
}

#ifdef ZANTIR_HAVE_MPFR

// Inputs of the kinds where a logarithm goes wrong, from a fixed seed.
std::vector<double> logInputs() {
    std::mt19937_64 random(20240611);
    std::vector<double> in;
    // Any positive finite double: random exponent and significand bits.
    for (int i = 0; i < 100000; ++i) {
        // The modulus is the bit pattern of +infinity, so each remainder is the pattern of a
        // finite double with the sign bit clear.
        std::uint64_t bits = random() % 0x7ff0000000000000;
        in.push_back(std::bit_cast<double>(bits));
    }
    // Near 1, where the result is small and cancellation threatens relative accuracy.
    for (int i = 0; i < 40000; ++i) {
        // The shift leaves 53 bits, so d lies in [0, 2^-k) for k = i % 60. It stays below 1 even
        // for k = 0, which keeps 1.0 - d positive; for k = 59 both sums round back to 1.
        double d = std::ldexp(static_cast<double>(random() >> 11), -53 - (i % 60));
        in.push_back(1.0 + d);
        in.push_back(1.0 - d);
    }
    // Doubles are 2^-53 apart just below 1 and 2^-52 apart just above it, so both steps move by
    // one double at a time, without rounding.
    for (int i = 1; i < 2000; ++i) {
        in.push_back(std::nextafter(1.0, 0.0) - i * 0x1p-53);
        in.push_back(1.0 + i * 0x1p-52);
    }
    // Subnormals.
    for (int i = 0; i < 20000; ++i) in.push_back(std::bit_cast<double>(random() % (1ull << 52)));
    // Every power of two and its neighbours.
    for (int e = -1074; e <= 1023; ++e) {
        // Exponents below -1022 give subnormals. At e = -1074 the neighbour towards 0 is 0.0
        // itself, so the result for zero is compared too.
        double p = std::ldexp(1.0, e);
        in.push_back(p);
        in.push_back(std::nextafter(p, 0.0));
        in.push_back(std::nextafter(p, 1e308));
    }
    // The edges of every interval of the table, in several binades.
    for (int i = 0; i <= kLogTableSize; ++i) {
        // The shift puts i into the top kLogTableBits of the 52 significand bits, so each i moves
        // on by one interval; i = kLogTableSize gives the end of the last one.
        double edge = std::bit_cast<double>(
            kLogReductionBase + (static_cast<std::uint64_t>(i) << (52 - kLogTableBits)));
        for (int e : {-1060, -30, -1, 0, 1, 30, 1000}) {
            double x = std::ldexp(edge, e);
            in.push_back(x);
            in.push_back(std::nextafter(x, 0.0));
        }
    }
    return in;
}

TEST(CorrectLog, EqualsTheCorrectlyRoundedValue) {
    MpfrReference mpfr;
    const std::vector<double> in = logInputs();
    for (double x : in) {
        double expected = mpfr.log(x);
        ASSERT_EQ(bitsOf(zantir::math::log(x)), bitsOf(expected)) << std::hexfloat << x;
        double fast;
        if (!logFast(x, fast)) {
            // The cases the fast stage leaves are the hard ones: the exact stage must hold.
            ASSERT_EQ(bitsOf(logExact(x)), bitsOf(expected)) << std::hexfloat << x;
        }
    }
}

TEST(CorrectLog, VectorStageGivesTheBitsOfEveryValue) {
    std::vector<double> in = logInputs();
    const double inf = std::numeric_limits<double>::infinity();
    // logInputs() yields no negative, infinite or NaN value, so these are added here.
    for (double special : {0.0, -0.0, -1.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        in.push_back(special);
    }
    // Mixed, so that every kind shares a vector with every other and with the hard cases.
    std::shuffle(in.begin(), in.end(), std::mt19937_64(5));
    forEachVectorTarget([&] {
        // out is new for each target, so results of one target cannot stand in for those of the
        // next.
        std::vector<double> out(in.size());
        logEach(in.data(), out.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double expected = zantir::math::log(in[i]);
            if (std::isnan(expected)) {
                ASSERT_TRUE(std::isnan(out[i])) << std::hexfloat << in[i];
            } else {
                ASSERT_EQ(bitsOf(out[i]), bitsOf(expected)) << std::hexfloat << in[i];
            }
        }
    });
}

TEST(CorrectLog, FastStageDecidesAlmostEveryRandomInput) {
    // About 1 in 10000 is left to the exact stage; many more means the fast bound is lost.
    std::mt19937_64 random(99);
    // At 1 in 10000, the 100000 inputs leave about 10 undecided; the limit of 100 allows ten times
    // that.
    int undecided = 0;
    for (int i = 0; i < 100000; ++i) {
        double x = std::bit_cast<double>(random() % 0x7ff0000000000000), fast;
        if (!logFast(x, fast)) ++undecided;
    }
    EXPECT_LT(undecided, 100);
}

TEST(CorrectLog, ExactStageAloneIsCorrectlyRounded) {
    MpfrReference mpfr;
    std::mt19937_64 random(7);
    for (int i = 0; i < 3000; ++i) {
        double x = std::bit_cast<double>(random() % 0x7ff0000000000000);
        // Every third input is near 1: the shift leaves 52 bits, so the added term is below 2^-(i
        // % 40) and x lies in [1, 2).
        if (i % 3 == 0) x = 1.0 + std::ldexp(static_cast<double>(random() >> 12), -52 - i % 40);
        ASSERT_EQ(bitsOf(logExact(x)), bitsOf(mpfr.log(x))) << std::hexfloat << x;
    }
}

TEST(CorrectLog, TableHoldsTheNearestDoublesOfItsLogarithms) {
    mpfr_t v, rest;
    mpfr_init2(v, 300);
    mpfr_init2(rest, 300);
    for (int i = 0; i < kLogTableSize; ++i) {
        const LogTableEntry& e = kLogTable[i];
        ASSERT_EQ(e.reciprocal, logTableReciprocal(logTableCenter(i))) << i;
        // The logarithm of the reciprocal, negated, is held in two parts: logHigh is its nearest
        // double and logLow the nearest double of what logHigh leaves over. At 300 bits the
        // subtraction still has plenty of correct digits for the second rounding.
        mpfr_set_d(v, e.reciprocal, MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        mpfr_neg(v, v, MPFR_RNDN);
        EXPECT_EQ(e.logHigh, mpfr_get_d(v, MPFR_RNDN)) << i;
        mpfr_sub_d(rest, v, e.logHigh, MPFR_RNDN);
        EXPECT_EQ(e.logLow, mpfr_get_d(rest, MPFR_RNDN)) << i;
    }
    mpfr_const_log2(v, MPFR_RNDN);
    mpfr_sub_d(v, v, kLn2High, MPFR_RNDN);
    mpfr_sub_d(v, v, kLn2Low, MPFR_RNDN);
    EXPECT_LT(std::fabs(mpfr_get_d(v, MPFR_RNDN)), 0x1p-94);
    // Scaled by 2^41, kLn2High must be a whole number. As ln 2 is below 1, it then has at most 41
    // significant bits, so its product with an integer of up to 12 bits fits a double's 53 and is
    // exact.
    EXPECT_EQ(kLn2High, std::ldexp(std::floor(std::ldexp(kLn2High, 41)), -41));
    mpfr_clear(v);
    mpfr_clear(rest);
}

#endif

}  // namespace
}  // namespace zantir::math
