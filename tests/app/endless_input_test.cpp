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

// A scene that takes its colours from `texture`.
std::string texturedScene(const TempDir& dir, const std::string& stem, const std::string& texture) {
    const std::string scene = dir.path(stem + ".par");
    const std::string text = "OUTPUT_TGAFILE " + dir.path("textured.tga") +
                             "\nXWIDTH_PIXELS 4\nYWIDTH_PIXELS 4\nTOPRIGHT_CORNER 2 2 0"
                             "\nSPHERICAL_TGAMAP " +
                             texture + "\nBACKGROUND_TOP 0 0 0\nEND\n";
    writeBytes(scene, std::vector<unsigned char>(text.begin(), text.end()));
    return scene;
}

TEST(EndlessInput, ATextureThatGoesOnIsRefusedWithItsReason) {
    TempDir dir;
    // A valid header of a 2 x 2 texture, then bytes without end.
    const std::string endless =
        "{ printf '\\000\\000\\002\\000\\000\\000\\000\\000\\000\\000\\000\\000"
        "\\002\\000\\002\\000\\030\\000'; cat /dev/zero; }";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {"/dev/zero",
         {ZANTIR_BINARY, texturedScene(dir, "zero", "/dev/zero")},
         "its image type is 0"},
        {"a header and an endless pipe",
         {"/bin/sh", "-c",
          endless + " | '" ZANTIR_BINARY "' '" + texturedScene(dir, "pipe", "/dev/stdin") + "'"},
         "far more than its header says"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess child(c.args, 1, dir.path("log" + std::to_string(n++)));
        ProcessEnd end = child.wait(kDeadline);
        ASSERT_FALSE(end.timedOut) << end.describe();
        EXPECT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, 1) << end.describe();
        EXPECT_NE(end.out.find("\nError: resource allocation failed"), std::string::npos)
            << end.describe();
        EXPECT_NE(end.err.find(c.reason), std::string::npos) << end.describe();
    }
}

// A texture FIFO with no writer: SIGTERM ends the wait for one.
TEST(EndlessInput, AStopEndsTheWaitForATextureWriter) {
    TempDir dir;
    const std::string fifo = dir.path("texture.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess child({ZANTIR_BINARY, texturedScene(dir, "fifo", fifo)}, 1, dir.path("log"));
    ASSERT_TRUE(child.waitUntil(
        [&] { return readText(dir.path("log.out")).find("Setting up") != std::string::npos; },
        kDeadline));
    child.signal(SIGTERM);
    ProcessEnd end = child.wait(kDeadline);
    ASSERT_FALSE(end.timedOut) << end.describe();
    EXPECT_TRUE(end.exited) << end.describe();
    EXPECT_EQ(end.code, 1) << end.describe();
    EXPECT_NE(end.err.find("Stopped while reading texture '" + fifo + "'"), std::string::npos)
        << end.describe();
}

}  // namespace
}  // namespace zantir
