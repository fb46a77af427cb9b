/*
 * Runs whole renders through runSequence with a fake console, clock and tone, and checks the exact
 * text, the progress line, the tone calls, the exit code and the files left behind. A test fills a
 * SceneParams from smallScene with its output in a temporary directory, runs it, then reads what
 * the fakes recorded. The tests that continue an image take a second FakePlatform, so the records
 * of the two runs do not mix. The variable that silences the tone belongs to the whole process, so
 * the fixture clears it before a test and puts it back after.
 */
#include "app/run_sequence.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

struct RunFixture : ::testing::Test {
    TempDir dir;
    FakePlatform fake;
    // The tone is the run's to sound here, whatever the shell that runs the tests asks for.
    const bool toneWasSet = std::getenv(kNoToneVariable) != nullptr;
    // Copied into a string while members are initialised, before the constructor's body unsets the
    // variable and the pointer from getenv may no longer hold.
    const std::string toneSetting = toneWasSet ? std::getenv(kNoToneVariable) : "";
    RunFixture() { unsetenv(kNoToneVariable); }
    ~RunFixture() override {
        if (toneWasSet) setenv(kNoToneVariable, toneSetting.c_str(), 1);
    }

    int run(SceneParams& params) {
        Platform platform = fake.platform();
        return runSequence(params, platform);
    }
};

TEST_F(RunFixture, ASuccessfulRunPrintsTheFixedSequenceAndSoundsTheTone) {
    SceneParams params = smallScene(dir.path("run.tga"), 8, 6);
    // The readings at the start and the end differ by 3725 seconds: 1 hour, 2 minutes and 5
    // seconds, the 01:02:05 below.
    fake.clock.scriptedSeconds = {1000, 1000 + 3600 + 2 * 60 + 5};
    ASSERT_EQ(run(params), 0);
    EXPECT_EQ(fake.console.out,
              "\nSetting up resources..."
              "\n"
              "\nGenerating 8x6 image"
              "\n"
              "\n"
              "\nDone, image saved as '" +
                  params.outputFile +
                  "'"
                  "\nCalculation time: 01:02:05"
                  "\n");
    std::string progress;
    // Six lines give seven updates, 6 down to 0, each ending in a carriage return so that the next
    // overwrites it.
    for (int left = 6; left >= 0; --left) progress += format("Lines left:%5d/6\r", left);
    EXPECT_EQ(fake.console.progressText, progress);

    std::vector<std::string> tone;
    // From 2500 down to 500 by 100 makes 21 pitches; the tone is stopped once, after the last.
    for (int hertz = 2500; hertz >= 500; hertz -= 100) {
        tone.push_back("start " + std::to_string(hertz));
        tone.push_back("wait 20");
    }
    tone.push_back("stop");
    EXPECT_EQ(fake.tone.calls, tone);
    EXPECT_EQ(std::filesystem::file_size(params.outputFile), 18u + 8 * 6 * 3);
}

TEST_F(RunFixture, ZantirNoToneWithAnyValueButAnEmptyOneSilencesTheTone) {
    struct Case {
        const char* value;  // null: not set
        bool tone;
    };
    // The value is not read as a yes or no: "0" silences as well as "1".
    for (const Case& c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}, Case{"0", false},
                          Case{"yes", false}}) {
        if (c.value == nullptr) {
            unsetenv(kNoToneVariable);
        } else {
            setenv(kNoToneVariable, c.value, 1);
        }
        // All cases share one fake, so the calls of the case before must go first.
        fake.tone.calls.clear();
        SceneParams params = smallScene(dir.path("tone.tga"), 4, 3);
        EXPECT_EQ(run(params), 0);
        EXPECT_EQ(fake.tone.calls.empty(), !c.tone) << (c.value ? c.value : "(unset)");
    }
    // The fixture restores the variable only if it was set at the start; otherwise the last case's
    // "yes" would reach later tests.
    unsetenv(kNoToneVariable);
}

TEST_F(RunFixture, SplitsTheElapsedTimeIntoHoursMinutesAndSeconds) {
    struct Case {
        // 360061 seconds are 100 hours, 1 minute and 1 second: hours neither wrap at a day nor
        // stop at two digits.
        long long seconds;
        const char* shown;
    } cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3725, "01:02:05"}, {360000 + 61, "100:01:01"}};
    for (const Case& c : cases) {
        SceneParams params = smallScene(dir.path("time.tga"), 2, 2);
        // A fresh console for each case, since the search below would also find a time printed by
        // an earlier one.
        FakePlatform local;
        local.clock.scriptedSeconds = {50, 50 + c.seconds};
        Platform platform = local.platform();
        ASSERT_EQ(runSequence(params, platform), 0);
        EXPECT_NE(local.console.out.find(std::string("\nCalculation time: ") + c.shown + "\n"),
                  std::string::npos)
            << local.console.out;
    }
}

TEST_F(RunFixture, ASetupFailureEndsWithoutTimeOrTone) {
    SceneParams params = smallScene(dir.path("fail.tga"), 8, 6);
    params.backgroundFlags = 0;
    EXPECT_EQ(run(params), 1);
    EXPECT_EQ(fake.console.out,
              "\nSetting up resources..."
              "\nError: resource allocation failed"
              "\n");
    EXPECT_TRUE(fake.tone.calls.empty());
}

TEST_F(RunFixture, ContinuingACompleteImageRendersNothingAndSucceeds) {
    SceneParams params = smallScene(dir.path("complete.tga"), 8, 6);
    ASSERT_EQ(run(params), 0);
    auto before = readBytes(params.outputFile);
    params.continueFlag = true;
    FakePlatform again;
    Platform platform = again.platform();
    EXPECT_EQ(runSequence(params, platform), 0);
    EXPECT_EQ(again.console.progressText, "Lines left:    0/6\r");
    EXPECT_EQ(readBytes(params.outputFile), before);
    EXPECT_NE(again.console.out.find("\n'" + params.outputFile +
                                     "' was already complete: nothing was left to render"
                                     "\nDone, image saved as '"),
              std::string::npos)
        << again.console.out;
}

TEST_F(RunFixture, AFinishedImageIsAlsoWrittenAsPngWhenAsked) {
    SceneParams params = smallScene(dir.path("both.tga"), 8, 6);
    params.pngFile = dir.path("both.png");
    ASSERT_EQ(run(params), 0);
    std::vector<unsigned char> png = readBytes(params.pngFile);
    ASSERT_GE(png.size(), 8u);
    // Bytes 1 to 3 of the PNG signature spell the name; byte 0 is not a letter.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");

    // Completing a stopped render writes the PNG too.
    std::filesystem::remove(params.pngFile);
    // Only the PNG was removed, so the complete TGA leaves nothing to render and a PNG found below
    // must come from this second run.
    params.continueFlag = true;
    FakePlatform again;
    Platform platform = again.platform();
    EXPECT_EQ(runSequence(params, platform), 0);
    EXPECT_TRUE(std::filesystem::exists(params.pngFile));
}

// Refused before the render: a PNG in a directory that is not there would fail after it.
TEST_F(RunFixture, APngThatCannotBeWrittenFailsTheRun) {
    SceneParams params = smallScene(dir.path("tga.tga"), 8, 6);
    params.pngFile = dir.path("missing/dir.png");
    EXPECT_EQ(run(params), 1);
    EXPECT_NE(fake.console.notes.find("OUTPUT_PNGFILE"), std::string::npos) << fake.console.notes;
    EXPECT_FALSE(std::filesystem::exists(params.outputFile));
    EXPECT_EQ(fake.console.out.find("Done"), std::string::npos);
    EXPECT_TRUE(fake.tone.calls.empty());
}

}  // namespace
}  // namespace zantir
