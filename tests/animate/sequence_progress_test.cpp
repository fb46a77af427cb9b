/*
 * Drives SequenceProgress with a recording console and a clock set by hand, so that its text can
 * be compared exactly. Each frame is begun, reports some lines and is then reported done. On a
 * terminal this gives a progress line with an estimate; elsewhere it gives one note per finished
 * frame.
 */
#include "animate/sequence_progress.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace zantir {
namespace {

TEST(SequenceProgress, OnATerminalOneLineWithTheTimeLeftForTheWholeSequence) {
    RecordingConsole console;
    console.terminal = true;
    FakeClock clock;
    // Frames 3 to 6 of 10 are rendered by this run.
    SequenceProgress progress(console, clock, 10, 4);
    progress.beginFrame(3, 100, 0);
    // Half of the first of four frames is an eighth of the work: 10 seconds for it means 80 in
    // all, so 70 are left, shown as 00:01:10.
    clock.now = 10;
    progress.linesDone(50);
    EXPECT_NE(console.progressText.find("Frame 4 of 10: line 50/100  elapsed 00:00:10, about "
                                        "00:01:10 left   \r"),
              std::string::npos)
        << console.progressText;
    progress.frameDone("f3.tga");
    // One of four frames in 10 seconds: 30 seconds left, from the start of the next.
    console.progressText.clear();
    progress.beginFrame(4, 100, 0);
    EXPECT_EQ(console.progressText,
              "Frame 5 of 10: line 0/100  elapsed 00:00:10, about 00:00:30 left   \r");
    EXPECT_EQ(console.notes, "");
}

TEST(SequenceProgress, ElsewhereOneLinePerFinishedFrame) {
    RecordingConsole console;
    FakeClock clock;
    SequenceProgress progress(console, clock, 3, 3);
    for (int frame = 0; frame < 3; ++frame) {
        progress.beginFrame(frame, 10, 0);
        progress.linesDone(5);
        // Elapsed time runs on across the frames: 61, 122, then 183 seconds.
        clock.now += 61;
        progress.frameDone(std::string("f").append(std::to_string(frame)).append(".tga"));
    }
    progress.finish();
    EXPECT_EQ(console.progressText, "");
    EXPECT_EQ(console.notes,
              "Frame 1 of 3 done: f0.tga (elapsed 00:01:01)\n"
              "Frame 2 of 3 done: f1.tga (elapsed 00:02:02)\n"
              "Frame 3 of 3 done: f2.tga (elapsed 00:03:03)\n");
}

}  // namespace
}  // namespace zantir
