#include "geometry/quaternion.h"

#include <gtest/gtest.h>

#include <random>

namespace zantir {
namespace {

// The sixteen-multiplication Hamilton product, exact for small integers.
Quaternion hamilton(const Quaternion& a, const Quaternion& b) {
    return {a.r * b.r - a.i * b.i - a.j * b.j - a.k * b.k,
            a.r * b.i + a.i * b.r + a.j * b.k - a.k * b.j,
            a.r * b.j - a.i * b.k + a.j * b.r + a.k * b.i,
            a.r * b.k + a.i * b.j - a.j * b.i + a.k * b.r};
}

void expectSame(const Quaternion& actual, const Quaternion& expected) {
    EXPECT_EQ(actual.r, expected.r);
    EXPECT_EQ(actual.i, expected.i);
    EXPECT_EQ(actual.j, expected.j);
    EXPECT_EQ(actual.k, expected.k);
}

TEST(Quaternion, MultiplyFollowsTheHamiltonRules) {
    const Quaternion one{1, 0, 0, 0}, i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
    struct Case {
        Quaternion a, b, product;
    } cases[] = {
        {i, j, k},
        {j, k, i},
        {k, i, j},
        {j, i, {0, 0, 0, -1}},
        {k, j, {0, -1, 0, 0}},
        {i, k, {0, 0, -1, 0}},
        {i, i, {-1, 0, 0, 0}},
        {j, j, {-1, 0, 0, 0}},
        {k, k, {-1, 0, 0, 0}},
        {one, k, k},
        {j, one, j},
    };
    for (const Case& c : cases) expectSame(multiply(c.a, c.b), c.product);
}

TEST(Quaternion, MultiplyIsTheHamiltonProductOnIntegers) {
    // Small integers keep every term exact, so any slip in the eight-term scheme shows.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> digit(-9, 9);
    auto draw = [&] {
        return Quaternion{double(digit(rng)), double(digit(rng)), double(digit(rng)),
                          double(digit(rng))};
    };
    for (int n = 0; n < 500; ++n) {
        Quaternion a = draw(), b = draw();
        expectSame(multiply(a, b), hamilton(a, b));
        expectSame(conjugateProduct(a, b), hamilton({a.r, -a.i, -a.j, -a.k}, b));
        expectSame(square(a), hamilton(a, a));
    }
}

TEST(Quaternion, SumsRunLeftToRight) {
    // Each square of 2^-27 is half an ulp of 1: taken one at a time they vanish, together
    // they would not.
    const double e = 0x1p-27;
    Quaternion a{1, e, e, e};
    EXPECT_EQ(square(a).r, 1.0);
    EXPECT_EQ(normSquared(a), 1.0);
    EXPECT_EQ(square(a).i, 2 * e);
    EXPECT_EQ(conjugateProduct(a, a).r, 1.0);
}

}  // namespace
}  // namespace zantir
