// Resumed renders end with the bytes of an uninterrupted one, whether the run before them was
// stopped by a signal or killed outright; checkpoints that do not fit the image file are
// ignored and the plain resume happens instead, and a checkpoint that proves the parameters
// changed refuses the resume.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "platform/break_key.h"
#include "render/render_image.h"
#include "resume/checkpoint_file.h"
#include "resume/checkpoint_keeper.h"
#include "setup/scene_setup.h"
#include "support/child_process.h"
#include "support/fake_platform.h"
#include "support/random_kills.h"
#include "support/scenes.h"
#include "support/stopped_render.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// ---------------------------------------------------------------------------------------------
// Checkpoints that do not belong to the image, through the run sequence.

struct FallbackFixture : ::testing::Test {
    TempDir dir;
    SceneParams params = smallScene(dir.path("image.tga"));
    std::string checkpoint = params.outputFile + ".sweep";
    static constexpr std::size_t kLine = 48 * 3;

    struct Outcome {
        int status;
        std::string console;
        std::string notes;
    };
    Outcome run(const SceneParams& p) {
        FakePlatform fake;
        Platform platform = fake.platform();
        SceneParams copy = p;
        int status = runSequence(copy, platform);
        return {status, fake.console.out, fake.console.notes};
    }
    SceneParams resumed() const {
        SceneParams p = params;
        p.continueFlag = true;
        return p;
    }
    // The same image file resumed without any checkpoint, as the plain resume does it.
    std::vector<unsigned char> plainResume(const std::vector<unsigned char>& image) {
        TempDir other;
        SceneParams p = resumed();
        p.outputFile = other.path("image.tga");
        writeBytes(p.outputFile, image);
        EXPECT_EQ(run(p).status, 0);
        return readBytes(p.outputFile);
    }
    std::vector<unsigned char> flipped(std::vector<unsigned char> bytes, std::size_t at) {
        bytes.at(at) ^= 0x01;
        return bytes;
    }
};

// The parameter file was edited between the runs: going on would glue lines of another image
// under the ones in the file and overwrite the checkpoint that can still finish the first one.
TEST_F(FallbackFixture, ACheckpointOfOtherParametersRefusesTheResumeAndKeepsBothFiles) {
    using Change = std::function<void(SceneParams&)>;
    struct Case {
        const char* changed;
        Change change;
    };
    const Case cases[] = {
        {"COLOR_DIFFUSE", [](SceneParams& p) { p.diffuse.g += 0.05f; }},
        {"QUAT_CONSTANT, MAX_ITERATIONS",
         [](SceneParams& p) {
             p.juliaConstant.j += 1e-9;
             p.maxIterations += 1;
         }},
        {"ANTIALIAS", [](SceneParams& p) { p.antialias = 2; }},
        {"YAW_ANGLE", [](SceneParams& p) { p.yaw += 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changed);
        renderUntil(params, 12);
        const std::vector<unsigned char> image = readBytes(params.outputFile);
        const std::vector<unsigned char> kept = readBytes(checkpoint);
        SceneParams edited = resumed();
        c.change(edited);
        Outcome resume = run(edited);
        EXPECT_EQ(resume.status, 1);
        EXPECT_NE(resume.notes.find("\nCannot resume '" + params.outputFile +
                                    "': the checkpoint '" + checkpoint +
                                    "' shows that the parameters differ from the ones it was "
                                    "made with (" +
                                    c.changed + ")\n"),
                  std::string::npos)
            << resume.notes;
        EXPECT_NE(resume.console.find("\nError: resource allocation failed\n"), std::string::npos);
        EXPECT_TRUE(readBytes(params.outputFile) == image) << "the image is untouched";
        EXPECT_TRUE(readBytes(checkpoint) == kept) << "the checkpoint is untouched";
        // The first image can still be finished exactly.
        EXPECT_EQ(run(resumed()).status, 0);
    }
}

TEST_F(FallbackFixture, ACheckpointThatDoesNotFitIsIgnoredAndThePlainResumeHappens) {
    auto spoilCheckpoint =
        [&](const std::function<std::vector<unsigned char>(std::vector<unsigned char>)>& change) {
            writeBytes(checkpoint, change(readBytes(checkpoint)));
        };
    struct Case {
        const char* reason;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"it is truncated",
         [&] {
             spoilCheckpoint(
                 [](auto b) { return decltype(b)(b.begin(), b.begin() + b.size() / 2); });
         }},
        {"it is truncated", [&] { writeBytes(checkpoint, {}); }},
        {"its data is damaged",
         [&] { spoilCheckpoint([&](auto b) { return flipped(b, b.size() - 5); }); }},
        {"its header is damaged", [&] { spoilCheckpoint([&](auto b) { return flipped(b, 40); }); }},
        {"it is not a sweep checkpoint",
         [&] { writeBytes(checkpoint, std::vector<unsigned char>(200, 'x')); }},
        {"it belongs to line 12, the image file holds only 8 whole lines",
         [&] {
             auto image = readBytes(params.outputFile);
             image.resize(18 + 8 * kLine + 10);
             writeBytes(params.outputFile, image);
         }},
        {"the image file's first 12 lines are not the ones it was made with",
         [&] {
             // Another render's lines of the same size under the same name.
             const std::vector<unsigned char> keep = readBytes(checkpoint);
             SceneParams other = params;
             other.backgroundTop.b += 0.1f;  // differs in every line
             renderUntil(other, 12);
             writeBytes(checkpoint, keep);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        renderUntil(params, 12);
        ASSERT_EQ(loadSweepCheckpoint(checkpoint).status, CheckpointLoad::Status::ok);
        c.spoil();
        const std::vector<unsigned char> image = readBytes(params.outputFile);

        Outcome resume = run(resumed());
        EXPECT_EQ(resume.status, 0);
        // On standard error: the console's own text is as without a checkpoint.
        EXPECT_EQ(resume.notes, "\nIgnoring checkpoint '" + checkpoint + "': " + c.reason + "\n");
        EXPECT_EQ(resume.console,
                  "\nSetting up resources..."
                  "\n\nGenerating 48x36 image\n\n\nDone, image saved as '" +
                      params.outputFile + "'\nCalculation time: 00:00:00\n");
        EXPECT_TRUE(readBytes(params.outputFile) == plainResume(image));
        EXPECT_FALSE(exists(checkpoint));
    }
}

TEST_F(FallbackFixture, WithoutACheckpointTheResumeIsThePlainOneAndSaysNothing) {
    renderUntil(params, 12);
    std::filesystem::remove(checkpoint);
    const std::vector<unsigned char> image = readBytes(params.outputFile);
    Outcome resume = run(resumed());
    EXPECT_EQ(resume.status, 0);
    EXPECT_EQ(resume.console.find("checkpoint"), std::string::npos) << resume.console;
    // The plain resume: the lines before the resume line kept, the rest from a fresh band.
    std::vector<unsigned char> result = readBytes(params.outputFile);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), result.begin()));
    EXPECT_TRUE(result == plainResume(image));
}

TEST_F(FallbackFixture, ACheckpointWithoutItsImageChangesNothing) {
    renderUntil(params, 12);
    const std::vector<unsigned char> kept = readBytes(checkpoint);
    std::filesystem::remove(params.outputFile);
    Outcome resume = run(resumed());
    EXPECT_EQ(resume.status, 1) << "the resume is refused as it always was";
    EXPECT_NE(resume.console.find("Problem reading tgafile from disk"), std::string::npos);
    EXPECT_TRUE(readBytes(checkpoint) == kept) << "the checkpoint stays for the image's return";

    // A new render of the image replaces it from its first line.
    Outcome fresh = run(params);
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.console.find("checkpoint"), std::string::npos) << fresh.console;
    EXPECT_FALSE(exists(checkpoint));
}

// ---------------------------------------------------------------------------------------------
// The real program, stopped by signals.

// The zantir binary on the parameter file, resumed or not, with its output in `logStem`.out and
// .err.
std::vector<std::string> command(const std::string& parameterFile, bool resume) {
    std::vector<std::string> args{ZANTIR_BINARY, parameterFile};
    if (resume) args.push_back("-continue");
    return args;
}

// A scene that takes about a second on one thread: enough lines and enough time per line to
// stop it in the middle, small enough for a sanitizer build on two cores.
constexpr int kWidth = 256;
constexpr int kHeight = 192;
constexpr long long kLineBytes = kWidth * 3;

std::string sceneFile(const std::string& output) {
    return "OUTPUT_TGAFILE " + output + "\nXWIDTH_PIXELS " + std::to_string(kWidth) +
           "\nYWIDTH_PIXELS " + std::to_string(kHeight) +
           "\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\nYWIDTH_REAL 2.4\n"
           "QUAT_CONSTANT -0.2 0.8 0 0\nMAX_ITERATIONS 5000\nNEAR_SURFACE 0.000000002\n"
           "NEAR_QUALITY 50\nCOLOR_AMBIENT 0.08 0.06 0.12\nCOLOR_DIFFUSE 0.95 0.75 0.35\n"
           "BACKGROUND_TOP 0.05 0.07 0.2\nBACKGROUND_BOTTOM 0.55 0.6 0.8\n"
           "LIGHT_DIRECTION 1 -1 -1\nYAW_ANGLE 30\nPITCH_ANGLE 20\nEND\n";
}

struct ProcessFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.path("image.tga");
    std::string checkpoint = image + ".sweep";
    std::string scene = dir.path("scene.par");
    std::string log = dir.path("run");

    void SetUp() override {
        std::ofstream(scene) << sceneFile(image);
        // The reference, from a file of its own.
        std::string referenceScene = dir.path("reference.par");
        std::ofstream(referenceScene) << sceneFile(dir.path("reference.tga"));
        ProcessEnd end = runZantir({referenceScene}, 2, log, kPatience);
        ASSERT_TRUE(end.exited && end.code == 0) << end.describe();
        reference = readBytes(dir.path("reference.tga"));
        ASSERT_EQ(reference.size(), 18u + kHeight * kLineBytes);
        ASSERT_FALSE(exists(dir.path("reference.tga.sweep")));
    }
    // Runs the binary to its end; its exit code, or -1 when it did not exit.
    int runToEnd(bool resume, int threads) {
        ProcessEnd end = ChildProcess(command(scene, resume), threads, log).wait(kPatience);
        lastRun = end.describe();
        return end.exited ? end.code : -1;
    }
    long long wholeLines() const { return std::max(0LL, (fileLength(image) - 18) / kLineBytes); }
    // Every whole line in the image file is the reference's line. A run killed before its
    // header was whole (the lock on the output creates the file first) leaves a prefix of it.
    bool linesMatchReference() const {
        std::vector<unsigned char> b = readBytes(image);
        const std::size_t whole =
            b.size() < 18 ? b.size() : 18 + static_cast<std::size_t>(wholeLines() * kLineBytes);
        return std::equal(b.begin(), b.begin() + whole, reference.begin());
    }

    // Far longer than any run here takes, even on a loaded machine.
    static constexpr double kPatience = 300;
    std::vector<unsigned char> reference;
    std::string lastRun;  // how the last run ended, with its output
};

TEST_F(ProcessFixture, RendersStoppedBySigintOrSigtermEndWithTheUninterruptedBytes) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        std::filesystem::remove(image);
        std::vector<long long> stops{0};
        for (int run = 0; run < 3; ++run) {
            // Signalled a dozen lines in; it stops at the end of the block it is tracing.
            // SIGTERM stops a run as SIGINT does.
            ChildProcess process(command(scene, run > 0), threads, log);
            const long long target = stops.back() + 12;
            process.waitUntil([&] { return wholeLines() >= target; }, kPatience);
            process.signal(run == 1 ? SIGTERM : SIGINT);
            ProcessEnd end = process.wait(kPatience);
            ASSERT_TRUE(end.exited && end.code == 1) << "stopped, not finished nor killed\n"
                                                     << end.describe();
            stops.push_back(wholeLines());
            EXPECT_EQ(fileLength(image), 18 + stops.back() * kLineBytes) << "whole lines only";
            CheckpointLoad load = loadSweepCheckpoint(checkpoint);
            ASSERT_EQ(load.status, CheckpointLoad::Status::ok) << load.problem;
            EXPECT_EQ(load.checkpoint.header.line, stops.back()) << "the state at the stop";
            EXPECT_TRUE(linesMatchReference());
        }
        ASSERT_EQ(runToEnd(true, threads), 0) << lastRun;
        EXPECT_TRUE(readBytes(image) == reference);
        EXPECT_FALSE(exists(checkpoint));
        EXPECT_TRUE(stops[1] < stops[2] && stops[2] < stops[3] && stops[3] < kHeight)
            << stops[1] << " " << stops[2] << " " << stops[3];
    }
}

TEST_F(ProcessFixture, ARenderKilledTwentyTimesEndsWithTheUninterruptedBytes) {
    // Kills land anywhere: in a line, between a line and its checkpoint, in a checkpoint's
    // write, before the first line. Each lands shortly after the run's first output reached
    // the file, so every run gets somewhere on a loaded machine as on an idle one.
    RandomKills kill(image, 20261222);
    int kills = 0, completed = 0, runs = 0;
    bool resume = false;
    std::string trail;
    while (kills < 20) {
        ASSERT_LT(runs++, 100) << "kills that do not land; lines at each start: " << trail;
        trail += std::to_string(wholeLines()) + " ";
        const RandomKills::Run run =
            kill.run(command(scene, resume), 2, log, RandomKills::Kill{kill.imageLength(), 20000});
        if (run.finished()) {
            // Finished before the kill came (or just as it came): whole and exact.
            ASSERT_TRUE(readBytes(image) == reference) << trail;
            EXPECT_FALSE(exists(checkpoint));
            ++completed;
            resume = false;
            continue;
        }
        ASSERT_TRUE(run.killed()) << run.end.describe();
        ++kills;
        ASSERT_TRUE(linesMatchReference()) << "after kill " << kills << ", lines " << trail;
        // Killed before the image file had its header: there is nothing to resume.
        resume = fileLength(image) >= 18;
    }
    ASSERT_EQ(runToEnd(resume, 2), 0) << lastRun;
    EXPECT_TRUE(readBytes(image) == reference) << "lines at each start: " << trail;
    EXPECT_FALSE(exists(checkpoint));
    EXPECT_FALSE(temporaryLeftBeside(checkpoint));
    RecordProperty("completedBetweenKills", completed);
    RecordProperty("linesAtEachStart", trail);
}

TEST_F(ProcessFixture, TheSceneIsOneWhereTheHeadStartMatters) {
    // Without this the tests above could not tell an exact resume from the plain one.
    for (int line : {12, 24, 48}) {
        writeBytes(image, std::vector<unsigned char>(reference.begin(),
                                                     reference.begin() + 18 + line * kLineBytes));
        ASSERT_EQ(runToEnd(true, 4), 0) << lastRun;
        EXPECT_FALSE(readBytes(image) == reference) << "a plain resume from line " << line;
    }
}

}  // namespace
}  // namespace zantir
