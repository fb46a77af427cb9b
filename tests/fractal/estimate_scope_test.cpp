/*
 * Runs the same distance estimate with and without an EstimateScope and demands identical bits,
 * then looks at what the scope does with floating-point faults. Faults raised by an estimate must
 * be mended and leave no flag, while those raised by the calling code inside the scope must stay
 * visible. The first two tests read the exception flags in this process. The last one turns traps
 * on, so it runs in child processes that end with the fault.
 */
#include "fractal/estimate_scope.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "fractal/distance_estimate.h"
#include "platform/fp_traps.h"

namespace zantir {
namespace {

constexpr double kBailout = 10000.0;
// Underflow and inexact are left out on purpose: ordinary rounding raises inexact, and the cycles
// in the table underflow.
constexpr int kFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

struct Case {
    Quaternion start, c;
    int limit;
};

// Ordinary points and points that take every mending path: a division by zero in the final
// formulas, r' underflowing inside an attracting cycle, overflowing derivatives.
std::vector<Case> cases() {
    std::vector<Case> list = {
        {{1e-120, 1e-120, 0, 0}, {3, 0, 0, 0}, 2},
        {{0.1, 0.1, 0, 0}, {-1, 0.2, 0, 0}, 3000},
        {{0.3, 0.05, 0.01, 0}, {-1, 0.2, 0, 0}, 800},
        {{1e300, 1e300, 0, 0}, {0, 0, 0, 0}, 30},
        {{0.2, 0.4, -0.1, 0}, {-0.2, 0.8, 0, 0}, 30},
        {{0, 0, 0, 0}, {-0.2, 0.8, 0, 0}, 30},
        {{2, 0, 0, 0}, {0, 0, 0, 0}, 2},
    };
    // x runs from -1.5 to 1.485 while i falls from 0.3 to -0.098, giving 400 more cases.
    for (int i = 0; i < 200; ++i) {
        double x = -1.5 + 0.015 * i;
        list.push_back({{x, 0.3 - 0.002 * i, 0.1, 0}, {-0.2, 0.8, 0, 0}, 30});
        list.push_back({{x, 0.1, -0.05, 0}, {-1, 0.2, 0, 0}, 3000});
    }
    return list;
}

TEST(EstimateScope, EstimatesInsideGiveTheBitsOfThoseOutside) {
    for (const Case& c : cases()) {
        Quaternion g1, g2;
        // Computed before the scope opens, so the reference value owes nothing to it.
        double outside = distanceEstimate(c.start, c.c, g1, c.limit, kBailout);
        double inside;
        {
            EstimateScope scope;
            inside = distanceEstimate(c.start, c.c, g2, c.limit, kBailout, scope);
            // A mended fault leaves nothing behind for the next estimate to take as its own.
            EXPECT_FALSE(std::fetestexcept(kFaults)) << c.start.r;
        }
        // == takes 0.0 and -0.0 as equal, so the signs are compared separately. A NaN fails the
        // next line, since it never equals itself.
        ASSERT_EQ(std::signbit(inside), std::signbit(outside));
        ASSERT_EQ(inside, outside) << c.start.r << " " << c.start.i << " limit " << c.limit;
        const double a[] = {g1.r, g1.i, g1.j, g1.k}, b[] = {g2.r, g2.i, g2.j, g2.k};
        for (int i = 0; i < 4; ++i) ASSERT_EQ(std::signbit(a[i]), std::signbit(b[i]));
        for (int i = 0; i < 4; ++i) ASSERT_EQ(a[i], b[i]);
    }
}

TEST(EstimateScope, CallersFlagsSurviveTheScope) {
    // Starting from clear flags, whatever is set at the end was raised in the block below.
    std::feclearexcept(FE_ALL_EXCEPT);
    {
        EstimateScope scope;
        Quaternion g;
        distanceEstimate({1e-120, 1e-120, 0, 0}, {3, 0, 0, 0}, g, 2, kBailout, scope);
        // volatile keeps the multiplication at run time; 1e309 is beyond the largest double, about
        // 1.8e308.
        volatile double big = 1e308;
        big = big * 10.0;  // the caller's own overflow, traps masked by the caller
        distanceEstimate({0.3, 0.2, 0.1, 0}, {-0.2, 0.8, 0, 0}, g, 30, kBailout, scope);
    }
    // Equality checks both sides: the overflow must outlive the second estimate, and the first
    // one's division by zero must not show.
    EXPECT_EQ(std::fetestexcept(kFaults), FE_OVERFLOW);
    std::feclearexcept(FE_ALL_EXCEPT);
}

// At namespace scope the lambdas below can use these without a capture, which they need to convert
// to plain function pointers.
volatile double big = 1e308;
volatile double zero = 0.0;

TEST(EstimateScopeDeathTest, CallersOwnFaultStillEndsTheRunWithItsKind) {
    // The threadsafe style starts the test binary afresh for the child instead of going on from a
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Fault {
        void (*fault)();
        const char* expected;
    };
    const Fault faults[] = {
        {[] { big = big * 10.0; }, "^Floating point error: Overflow\\.\n"},
        {[] { big = 1.0 / zero; }, "^Floating point error: Divide by 0\\.\n"},
        {[] { big = zero / zero; }, "^Floating point error: Domain\\.\n"},
    };
    for (const Fault& f : faults) {
        // With true another estimate follows the fault; with false the scope closes straight after
        // it. Either way the fault must be reported, and a missed one exits with 0 instead of 3.
        for (bool beforeAnEstimate : {true, false}) {
            EXPECT_EXIT(
                {
                    installFpFaultHandler();
                    enableFpTraps();
                    {
                        EstimateScope scope;
                        Quaternion g;
                        // A mended fault first: it must not hide the caller's.
                        distanceEstimate({1e-120, 1e-120, 0, 0}, {3, 0, 0, 0}, g, 2, kBailout,
                                         scope);
                        f.fault();
                        if (beforeAnEstimate) {
                            distanceEstimate({0.3, 0.2, 0, 0}, {-0.2, 0.8, 0, 0}, g, 30, kBailout,
                                             scope);
                        }
                    }
                    std::_Exit(0);  // not reached when the fault is raised
                },
                ::testing::ExitedWithCode(3), f.expected);
        }
    }
}

}  // namespace
}  // namespace zantir
