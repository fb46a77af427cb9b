#if ZANTIR_HAVE_HTTPLIB

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

struct CommandCase {
    std::vector<std::string> args;  // after the program
    int signal;                     // sent once the address is printed; 0: none expected
    int code;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
};

TEST(ExploreCommand, ServesUntilStoppedAndRefusesWrongCommandLines) {
    const std::string scene = std::string(ZANTIR_SOURCE_DIR) + "/examples/julia.par";
    const CommandCase cases[] = {
        {{"explore", "--port", "0"}, SIGINT, 0, "Explorer stopped.", ""},
        {{"explore", scene, "--port", "0"}, SIGTERM, 0, "Explorer stopped.", ""},
        {{"explore", "--host", "127.0.0.2", "--port", "0"},
         SIGINT,
         0,
         "http://127.0.0.2:",
         "anyone who can reach port"},
        {{"explore", "/nonexistent/scene.par"}, 0, 1, "Cannot open parameter file", ""},
        {{"explore", "--port", "99999"}, 0, 1, "Bad port", ""},
        {{"explore", std::string(ZANTIR_SOURCE_DIR) + "/tests/explore/no_background.par"},
         0,
         1,
         "BACKGROUND",
         ""},
        {{"explore", "--port"}, 0, 1, "Usage: zantir explore", ""},
        {{"explore", scene, scene}, 0, 1, "Usage: zantir explore", ""},
        {{"explore", "--host", "no.such.host.invalid", "--port", "0"}, 0, 1, "Cannot listen", ""},
    };
    TempDir dir;
    int run = 0;
    for (const CommandCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        std::vector<std::string> all{ZANTIR_BINARY};
        all.insert(all.end(), c.args.begin(), c.args.end());
        const std::string log = dir.path("log" + std::to_string(run++));
        ChildProcess child(all, 2, log);
        if (c.signal != 0) {
            ASSERT_TRUE(child.waitUntil(
                [&] { return readText(log + ".out").find("Ctrl-C stops it") != std::string::npos; },
                60));
            child.signal(c.signal);
        }
        ProcessEnd end = child.wait(60);
        ASSERT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, c.code) << end.describe();
        EXPECT_NE(end.out.find(c.out), std::string::npos) << end.describe();
        EXPECT_NE(end.err.find(c.err), std::string::npos) << end.describe();
    }
}

}  // namespace
}  // namespace zantir

#endif
