// A stop requested while a single ray takes many seconds: the run gives the ray up within a
// second, writes no part of its line, and -continue still finishes the image exactly.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr long long kHeaderBytes = 18;
constexpr long long kLineBytes = 4 * 3;

// Lines 0 and 1 render at once; one ray of line 2 marches for many seconds (about 17 on a
// fast machine): a surface distance far below double precision near the view plane.
std::string slowPixelScene(const std::string& output) {
    return "OUTPUT_TGAFILE " + output +
           "\nXWIDTH_PIXELS 4\nYWIDTH_PIXELS 4\nTOPRIGHT_CORNER 2 2 0\nMAX_ITERATIONS 50\n"
           "NEAR_SURFACE 1e-20\nBACKGROUND_TOP 0 0 0\nEND\n";
}

TEST(PromptStop, ABreakInsideASlowRayStopsPromptlyAndContinueIsExact) {
    TempDir dir;
    const std::string image = dir.path("slow.tga");
    const std::string scene = dir.path("slow.par");
    const std::string text = slowPixelScene(image);
    writeBytes(scene, Bytes(text.begin(), text.end()));

    struct Stop {
        int sig;
        int times;  // a second signal gives the rays up without their grace
    };
    for (const Stop stop : {Stop{SIGINT, 1}, Stop{SIGTERM, 1}, Stop{SIGHUP, 1}, Stop{SIGINT, 2}}) {
        SCOPED_TRACE("signal " + std::to_string(stop.sig) + " x" + std::to_string(stop.times));
        std::filesystem::remove(image);
        ChildProcess child({ZANTIR_BINARY, scene}, 2, dir.path("stop"));
        ASSERT_TRUE(
            child.waitUntil([&] { return fileLength(image) >= kHeaderBytes + kLineBytes; }, 60))
            << "line 0 never came";
        for (int i = 0; i < stop.times; ++i) child.signal(stop.sig);
        // Far less than the slow ray takes, with the grace of the rays being traced; a stop
        // seen only between lines would also write line 2 below.
        ProcessEnd end = child.wait(8);
        ASSERT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, 1) << end.describe();
        const long long length = fileLength(image);
        const long long lines = (length - kHeaderBytes) / kLineBytes;
        EXPECT_EQ(length, kHeaderBytes + lines * kLineBytes) << "whole lines only";
        EXPECT_TRUE(lines == 1 || lines == 2) << lines << " lines: none after the slow one";
        EXPECT_NE(end.err.find("Stopped: " + std::to_string(lines) + " of 4 lines"),
                  std::string::npos)
            << end.err;
    }

    ProcessEnd resumed = runZantir({scene, "-continue"}, 2, dir.path("resume"), 300);
    ASSERT_TRUE(resumed.exited && resumed.code == 0) << resumed.describe();
    const Bytes continued = readBytes(image);

    const std::string reference = dir.path("whole.tga");
    const std::string referenceScene = dir.path("whole.par");
    const std::string referenceText = slowPixelScene(reference);
    writeBytes(referenceScene, Bytes(referenceText.begin(), referenceText.end()));
    ProcessEnd whole = runZantir({referenceScene}, 2, dir.path("whole"), 300);
    ASSERT_TRUE(whole.exited && whole.code == 0) << whole.describe();
    ASSERT_EQ(continued.size(), static_cast<std::size_t>(kHeaderBytes + 4 * kLineBytes));
    EXPECT_EQ(continued, readBytes(reference));
}

}  // namespace
}  // namespace zantir
