#include "platform/break_key.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "platform/stop_request.h"

namespace zantir {
namespace {

// Ctrl-C and SIGTERM only raise the flag; the process goes on to finish its line.
TEST(BreakKeyDeathTest, SignalsRaiseTheFlagInsteadOfEndingTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                installBreakHandlers();
                clearBreak();
                bool before = breakRequested();
                raise(signal);
                bool after = breakRequested();
                clearBreak();
                std::_Exit(!before && after && !breakRequested() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << signal;
    }
}

// A first signal leaves the rays being traced their grace; a second (Ctrl-C pressed again)
// gives them up. A request from within the program counts once however often it is made.
TEST(BreakKeyDeathTest, ASecondSignalGivesTheRaysUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installBreakHandlers();
            clearBreak();
            const StopRequest stop(breakFlag(), breakRaisedAt(), std::chrono::hours(1));
            int failed = 0;
            requestBreak();
            requestBreak();
            if (!stop.raised() || stop.givesUpRays() || breakRaisedAt() == 0) failed |= 1;
            clearBreak();
            raise(SIGINT);
            if (!stop.raised() || stop.givesUpRays() || breakRaisedAt() == 0) failed |= 2;
            raise(SIGTERM);
            if (!stop.givesUpRays()) failed |= 4;
            std::_Exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zantir
