// The zantir binary on parameter input that never ends: it gives up on its own, or stops when
// asked, and never hangs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Far more than the runs take even on a loaded machine; only a hang reaches it.
constexpr double kDeadline = 60;

TEST(EndlessInput, InputThatGoesOnIsRefusedWithItsReason) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"/dev/zero", {ZANTIR_BINARY, "/dev/zero"}},
        {"an endless pipe of valid entries",
         {"/bin/sh", "-c", "yes 'YAW_ANGLE 1' | '" ZANTIR_BINARY "' /dev/stdin"}},
        {"an endless word",
         {"/bin/sh", "-c", "yes | tr -d '\\n' | '" ZANTIR_BINARY "' /dev/stdin"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess child(c.args, 1, dir.path("log" + std::to_string(n++)));
        ProcessEnd end = child.wait(kDeadline);
        ASSERT_FALSE(end.timedOut) << end.describe();
        EXPECT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, 1) << end.describe();
        EXPECT_NE(end.out.find("\nError in parameter file"), std::string::npos) << end.describe();
        EXPECT_NE(end.err.find("past 1048576 bytes"), std::string::npos) << end.describe();
    }
}

// A FIFO with no writer: the run waits for one, and SIGINT or SIGTERM ends the wait.
TEST(EndlessInput, AStopEndsTheWaitForAWriter) {
    TempDir dir;
    const std::string fifo = dir.path("scene.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildProcess child({ZANTIR_BINARY, fifo}, 1, dir.path("log" + std::to_string(sig)));
        const std::string out = dir.path("log" + std::to_string(sig)) + ".out";
        // Waiting, once it says it reads the file (after the open that used to block).
        ASSERT_TRUE(child.waitUntil(
            [&] { return readText(out).find("Processing parameter file") != std::string::npos; },
            kDeadline));
        child.signal(sig);
        ProcessEnd end = child.wait(kDeadline);
        ASSERT_FALSE(end.timedOut) << end.describe();
        EXPECT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, 1) << end.describe();
        EXPECT_NE(end.err.find("Stopped while reading parameter file"), std::string::npos)
            << end.describe();
    }
}

}  // namespace
}  // namespace zantir
