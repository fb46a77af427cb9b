#include "render/progress_line.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace zantir {
namespace {

TEST(ProgressLine, CountsTheLinesLeft) {
    RecordingConsole console;
    FakeClock clock;
    ProgressLine progress(console, &clock, 480, 0);
    progress.show(0);
    progress.show(479);
    progress.finish();
    EXPECT_EQ(console.progressText,
              "Lines left:  480/480\rLines left:    1/480\rLines left:    0/480\r")
        << "without a terminal only the line count, as always";
}

TEST(ProgressLine, OnATerminalAddsTheElapsedAndTheRemainingTime) {
    RecordingConsole console;
    console.terminal = true;
    FakeClock clock;
    clock.now = 100;
    ProgressLine progress(console, &clock, 100, 20);  // resumed at line 20
    progress.show(20);
    EXPECT_EQ(console.progressText, "Lines left:   80/100  elapsed 00:00:00   \r");
    console.progressText.clear();
    clock.now = 100 + 3725;  // 20 lines in 1:02:05
    progress.show(40);
    EXPECT_EQ(console.progressText,
              "Lines left:   60/100  elapsed 01:02:05, about 03:06:15 left   \r");
}

}  // namespace
}  // namespace zantir
