/*
 * Checks the quaternion products and the squared norm by exact equality, without tolerances. A
 * table fixes the sign of the unit products, random integers compare the faster forms with the
 * plain Hamilton product, and a last test picks values whose result depends on the order of the
 * additions.
 */
#include "geometry/quaternion.h"

#include <gtest/gtest.h>

#include <random>

#include "support/case_name.h"

namespace zantir {
namespace {

// The sixteen-multiplication Hamilton product, exact for small integers.
Quaternion hamilton(const Quaternion& a, const Quaternion& b) {
    // With components up to 9 each product is at most 81 and each sum at most 324, so the order of
    // the terms cannot matter.
    return {a.r * b.r - a.i * b.i - a.j * b.j - a.k * b.k,
            a.r * b.i + a.i * b.r + a.j * b.k - a.k * b.j,
            a.r * b.j - a.i * b.k + a.j * b.r + a.k * b.i,
            a.r * b.k + a.i * b.j - a.j * b.i + a.k * b.r};
}

// Equality here lets 0.0 match -0.0, so the sign of a zero is not checked.
void expectSame(const Quaternion& actual, const Quaternion& expected) {
    EXPECT_EQ(actual.r, expected.r);
    EXPECT_EQ(actual.i, expected.i);
    EXPECT_EQ(actual.j, expected.j);
    EXPECT_EQ(actual.k, expected.k);
}

constexpr Quaternion kOne{1, 0, 0, 0}, kI{0, 1, 0, 0}, kJ{0, 0, 1, 0}, kK{0, 0, 0, 1};

struct RuleCase {
    const char* name;
    Quaternion a, b, product;
};

const RuleCase kRules[] = {
    {"ij is k", kI, kJ, kK},
    {"jk is i", kJ, kK, kI},
    {"ki is j", kK, kI, kJ},
    {"ji is minus k", kJ, kI, {0, 0, 0, -1}},
    {"kj is minus i", kK, kJ, {0, -1, 0, 0}},
    {"ik is minus j", kI, kK, {0, 0, -1, 0}},
    {"ii is minus 1", kI, kI, {-1, 0, 0, 0}},
    {"jj is minus 1", kJ, kJ, {-1, 0, 0, 0}},
    {"kk is minus 1", kK, kK, {-1, 0, 0, 0}},
    {"1k is k", kOne, kK, kK},
    {"j1 is j", kJ, kOne, kJ},
};

class HamiltonRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(HamiltonRule, MultiplyFollowsIt) {
    const RuleCase& c = GetParam();
    expectSame(multiply(c.a, c.b), c.product);
}

INSTANTIATE_TEST_SUITE_P(Quaternion, HamiltonRule, ::testing::ValuesIn(kRules), NamedCase());

TEST(Quaternion, MultiplyIsTheHamiltonProductOnIntegers) {
    // Small integers keep every term exact, so any slip in the eight-term scheme shows.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> digit(-9, 9);
    auto draw = [&] {
        // Braces evaluate left to right, so the draws fill r, i, j, k in that order.
        return Quaternion{double(digit(rng)), double(digit(rng)), double(digit(rng)),
                          double(digit(rng))};
    };
    for (int n = 0; n < 500; ++n) {
        Quaternion a = draw(), b = draw();
        expectSame(multiply(a, b), hamilton(a, b));
        // The conjugate belongs to the first factor; conjugating b instead would give another
        // result.
        expectSame(conjugateProduct(a, b), hamilton({a.r, -a.i, -a.j, -a.k}, b));
        expectSame(square(a), hamilton(a, a));
    }
}

TEST(Quaternion, SumsRunLeftToRight) {
    // Each square of 2^-27 is half an ulp of 1: taken one at a time they vanish, together
    // they would not.
    const double e = 0x1p-27;
    // e squared is 2^-54. Doubles just below 1 lie 2^-53 apart, so 1 - 2^-54 is a tie that rounds
    // back to 1, while subtracting 3 * 2^-54 at once would not.
    Quaternion a{1, e, e, e};
    EXPECT_EQ(square(a).r, 1.0);
    // Above 1 the spacing is 2^-52: one square is a quarter of it and vanishes, three together are
    // three quarters and would round up.
    EXPECT_EQ(normSquared(a), 1.0);
    EXPECT_EQ(square(a).i, 2 * e);
    EXPECT_EQ(conjugateProduct(a, a).r, 1.0);
}

}  // namespace
}  // namespace zantir
