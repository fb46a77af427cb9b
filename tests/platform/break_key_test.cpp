#include "platform/break_key.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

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

}  // namespace
}  // namespace zantir
