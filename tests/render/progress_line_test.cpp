#include "render/progress_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/render_image.h"
#include "scene/parameter_reader.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "support/without_threads.h"

namespace zantir {
namespace {

// The texts drawn, one per carriage return.
std::vector<std::string> draws(const std::string& progress) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t cr; (cr = progress.find('\r', from)) != std::string::npos; from = cr + 1) {
        lines.push_back(progress.substr(from, cr - from));
    }
    return lines;
}

TEST(ProgressLine, WithoutATerminalOnlyTheLineCountAsAlways) {
    struct Case {
        int height;
        std::vector<int> lines;
        const char* expected;
    };
    const Case cases[] = {
        {480, {0, 479, 480}, "Lines left:  480/480\rLines left:    1/480\rLines left:    0/480\r"},
        {32767,
         {0, 32766, 32767},
         "Lines left:32767/32767\rLines left:    1/32767\rLines left:    0/32767\r"},
    };
    for (const Case& c : cases) {
        RecordingConsole console;
        FakeClock clock;
        ProgressLine progress(console, &clock, c.height, 0);
        for (int line : c.lines) {
            clock.now += 10;
            progress.traced(line + 1);
            progress.tick();
            progress.show(line);
        }
        EXPECT_EQ(console.progressText, c.expected);
    }
}

TEST(ProgressLine, OnATerminalAddsTheElapsedAndTheRemainingTime) {
    RecordingConsole console;
    console.terminal = true;
    FakeClock clock;
    clock.now = 100;
    ProgressLine progress(console, &clock, 100, 20);  // resumed at line 20
    progress.show(20);
    EXPECT_EQ(console.progressText, "Lines left:   80/100  elapsed 00:00:00\r");
    console.progressText.clear();
    clock.now = 100 + 3725;  // 20 lines in 1:02:05
    progress.traced(40);
    progress.show(40);
    EXPECT_EQ(console.progressText,
              "Lines left:   60/100  elapsed 01:02:05, about 03:06:15 left\r");
}

TEST(ProgressLine, TheLastRedrawLeavesNothingOfALongerLine) {
    RecordingConsole console;
    console.terminal = true;
    FakeClock clock;
    ProgressLine progress(console, &clock, 20000, 0);
    clock.now = 400000;  // more than 100 hours: the elapsed time grows a digit
    progress.traced(10000);
    progress.show(10000);
    progress.finish();
    const std::vector<std::string> shown = draws(console.progressText);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Lines left:10000/20000  elapsed 111:06:40, about 111:06:40 left");
    EXPECT_EQ(shown[1],
              "Lines left:    0/20000  elapsed 111:06:40" + std::string(shown[0].size() - 41, ' '))
        << "padded to the length of the line before";
}

TEST(ProgressLine, TheEstimateFollowsTheRecentLines) {
    struct Case {
        const char* name;
        // Seconds at which each block of traced lines ends, and the line after it.
        std::vector<std::pair<double, int>> blocks;
        double leftFrom, leftTo;  // the estimate shown after the last block, in seconds;
                                  // none when negative
    };
    const Case cases[] = {
        // The lines of a block are shown one after the other once the block is traced: the
        // second is not taken to have cost the whole block.
        {"first block of many lines", {{2, 64}}, 0.03125 * 936 - 1, 0.03125 * 936 + 1},
        // Slow lines first, then fast ones: the fast ones weigh most (the mean of all lines
        // would say 2660 s).
        {"slow then fast", {{100, 10}, {110, 20}, {120, 30}, {130, 40}, {140, 50}}, 950, 2000},
        // A steady rate is estimated exactly.
        {"steady", {{10, 10}, {20, 20}, {30, 30}}, 970 - 1, 970 + 1},
        // The first lines also start the threads: within the first second, no estimate.
        {"first second", {{0.5, 1}, {0.6, 3}}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConsole console;
        console.terminal = true;
        FakeClock clock;
        ProgressLine progress(console, &clock, 1000, 0);
        int first = 0;
        for (auto [seconds, next] : c.blocks) {
            clock.now = seconds;
            progress.traced(next);
            for (int line = first; line < next; ++line) progress.show(line);
            first = next;
        }
        const std::vector<std::string> shown = draws(console.progressText);
        const std::string& last = shown.back();
        const std::size_t about = last.find("about ");
        if (c.leftFrom < 0) {
            EXPECT_EQ(about, std::string::npos) << last;
            continue;
        }
        ASSERT_NE(about, std::string::npos) << last;
        int h = 0, m = 0, s = 0;
        ASSERT_EQ(std::sscanf(last.c_str() + about, "about %d:%d:%d", &h, &m, &s), 3) << last;
        const double left = h * 3600.0 + m * 60.0 + s;
        EXPECT_GE(left, c.leftFrom) << last;
        EXPECT_LE(left, c.leftTo) << last;
    }
}

TEST(ProgressLine, TicksRedrawTheElapsedTimeEveryHalfSecondWhileALineRenders) {
    RecordingConsole console;
    console.terminal = true;
    FakeClock clock;
    ProgressLine progress(console, &clock, 10, 0);
    clock.now = 1;
    progress.traced(1);
    progress.show(1);
    console.progressText.clear();
    clock.now = 1.4;
    progress.tick();
    EXPECT_EQ(console.progressText, "") << "not yet half a second";
    clock.now = 1.5;
    progress.tick();
    clock.now = 31;
    progress.tick();
    const std::vector<std::string> shown = draws(console.progressText);
    ASSERT_EQ(shown.size(), 2u) << console.progressText;
    EXPECT_EQ(shown[0], "Lines left:    9/10  elapsed 00:00:01, about 00:00:09 left");
    // 30 s into a line estimated at 1 s: the estimate grows with it.
    EXPECT_EQ(shown[1], "Lines left:    9/10  elapsed 00:00:31, about 00:00:25 left");

    RecordingConsole plain;
    ProgressLine counted(plain, &clock, 10, 0);
    clock.now = 100;
    counted.tick();
    EXPECT_EQ(plain.progressText, "") << "the line count alone is drawn once per line";
}

// On a terminal with no thread to be had (ulimit -u) the ticker starts none, and the lines move
// the elapsed time alone: the render is not ended for the want of it.
TEST(ProgressLine, WithoutAThreadForTicksTheLinesStillDrawIt) {
    TempDir dir;
    EXPECT_EXIT(withoutNewThreads(dir.path(""),
                                  [] {
                                      RecordingConsole console;
                                      console.terminal = true;
                                      FakeClock clock;
                                      ProgressLine progress(console, &clock, 10, 0);
                                      const ProgressTicker ticker(progress);
                                      clock.now = 1;
                                      progress.traced(1);
                                      progress.show(1);
                                      return draws(console.progressText).size() == 1
                                                 ? std::string()
                                                 : console.progressText;
                                  }),
                ::testing::ExitedWithCode(0), "");
}

// A console and a clock that the render's threads and the test may use at once.
class SharedConsole : public RecordingConsole {
  public:
    SharedConsole() { terminal = true; }
    void progress(std::string_view text) override {
        std::lock_guard<std::mutex> lock(mutex);
        progressText += text;
    }
    std::string progressSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return progressText;
    }
    std::mutex mutex;
};

class SteppingClock : public Clock {
  public:
    long long seconds() const override { return static_cast<long long>(preciseSeconds()); }
    // One second later at every reading.
    double preciseSeconds() const override { return static_cast<double>(++readings); }
    mutable std::atomic<long long> readings{0};
};

TEST(ProgressLine, TheRenderLoopKeepsTheElapsedTimeMovingInsideASlowLine) {
    TempDir dir;
    SceneParams params;
    applyDefaults(params);
    // One ray of line 2 marches for many seconds; the rest are quick.
    ASSERT_EQ(parseParameterText("OUTPUT_TGAFILE " + dir.path("slow.tga") +
                                     "\nXWIDTH_PIXELS 4\nYWIDTH_PIXELS 4\nTOPRIGHT_CORNER 2 2 0"
                                     "\nMAX_ITERATIONS 50\nNEAR_SURFACE 1e-20"
                                     "\nBACKGROUND_TOP 0 0 0\nEND\n",
                                 params),
              0);
    FakePlatform fake;
    Platform platform = fake.platform();
    RenderContext context;
    ASSERT_EQ(setupScene(params, context, platform), 1) << fake.console.out;

    SharedConsole console;
    SteppingClock clock;
    std::atomic<int> stopFlag{0};
    RenderOptions options;
    options.threads = 2;
    options.clock = &clock;
    options.stop = StopRequest(stopFlag);
    std::thread render([&] { renderImage(context, console, options); });
    // Two draws of one line count are a tick inside a line: a line is shown only once.
    auto ticked = [&] {
        const std::vector<std::string> shown = draws(console.progressSoFar());
        for (std::size_t i = 1; i < shown.size(); ++i) {
            if (shown[i].compare(0, 18, shown[i - 1], 0, 18) == 0) return true;
        }
        return false;
    };
    for (int i = 0; i < 600 && !ticked(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stopFlag = 1;
    render.join();
    EXPECT_TRUE(ticked()) << console.progressSoFar();
    const std::vector<std::string> shown = draws(console.progressSoFar());
    ASSERT_GE(shown.size(), 2u);
    EXPECT_NE(shown[shown.size() - 1], shown[shown.size() - 2]) << "the elapsed time moved";
}

}  // namespace
}  // namespace zantir
