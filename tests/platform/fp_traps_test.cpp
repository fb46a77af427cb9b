/*
 * Checks that with traps enabled an overflow, a division by zero or an invalid operation ends the
 * process with status 3 and a message naming the kind, while underflow and inexact results pass.
 * Each check runs in a death-test child, which installs the handler and enables the traps before
 * it computes, so the test process keeps its own floating-point state.
 */
#include "platform/fp_traps.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/case_name.h"

namespace zantir {
namespace {

// Kept out of reach of constant folding, so the faulting operation happens at run time.
volatile double big = 1e308;
volatile double zero = 0.0;

// `expected` is anchored at both ends, so any other output on stderr fails the case as well.
struct FaultCase {
    const char* name;
    void (*fault)();
    const char* expected;
};

const FaultCase kFaults[] = {
    {"overflow", [] { big = big * 10.0; },
     "^Floating point error: Overflow\\.\nAbnormal program termination\n$"},
    {"division by zero", [] { big = 1.0 / zero; },
     "^Floating point error: Divide by 0\\.\nAbnormal program termination\n$"},
    {"invalid operation", [] { big = zero / zero; },
     "^Floating point error: Domain\\.\nAbnormal program termination\n$"},
};

class FpFaultDeathTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FpFaultDeathTest, EndsTheRunWithItsKind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FaultCase& c = GetParam();
    EXPECT_EXIT(
        {
            installFpFaultHandler();
            enableFpTraps();
            c.fault();
            std::_Exit(0);  // not reached when the fault is trapped
        },
        ::testing::ExitedWithCode(3), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Faults, FpFaultDeathTest, ::testing::ValuesIn(kFaults), NamedCase());

// 1e-308 * 1e-100 would be 1e-408, below the smallest subnormal of about 5e-324, so the product
// underflows to 0.
TEST(FpTrapsDeathTest, UnderflowAndInexactPass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installFpFaultHandler();
            enableFpTraps();
            volatile double tiny = 1e-308;
            tiny = tiny * 1e-100;
            volatile double third = 1.0 / 3.0;
            std::_Exit(tiny == 0.0 && third > 0.0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FpTrapsDeathTest, FaultsInManyThreadsAtOnceAreReportedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installFpFaultHandler();
            enableFpTraps();
            constexpr int kThreads = 8;
            std::barrier start(kThreads);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                // A new thread inherits the floating-point environment of its creator, so the
                // traps must be enabled before the threads start. The barrier then lets all eight
                // fault at nearly the same time; a second message, or a mixed one, would not match
                // the anchored pattern.
                threads.emplace_back([&start] {
                    start.arrive_and_wait();
                    big = zero / zero;
                });
            }
            for (std::thread& t : threads) t.join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3),
        "^Floating point error: Domain\\.\nAbnormal program termination\n$");
}

}  // namespace
}  // namespace zantir
