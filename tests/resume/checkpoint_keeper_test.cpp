#include "resume/checkpoint_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/break_key.h"
#include "platform/monotonic_clock.h"
#include "platform/stop_request.h"
#include "render/band_memory.h"
#include "render/render_image.h"
#include "resume/checkpoint_file.h"
#include "setup/scene_setup.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

constexpr std::uint64_t kPlenty = std::uint64_t{1} << 30;
constexpr int kNever = -1;

// Free memory that leaves a sweep band of `rows` grid rows for a 48 x 36 image with
// `antialias` rays a side.
std::uint64_t bandOf(int rows, int antialias) {
    return runMemoryBytes(48, antialias, 36 * antialias, rows);
}

struct RunResult {
    std::string console;
    std::string notes;
    int checkpointLine = -1;  // where the keeper began, or the last one it wrote
    bool interrupted = false;
    RenderEnd ended = RenderEnd::AtWriterLine;
    int writerLine = 0;  // where the image ends
    int written = 0;     // checkpoints the keeper wrote
};

// A stop request of the test's own, with the grace it gives the rays being traced.
struct GracedStop {
    std::atomic<int> requests{0};
    std::atomic<std::int64_t> raisedAt{0};
    std::chrono::nanoseconds grace{0};

    StopRequest request() const { return StopRequest(requests, raisedAt, grace); }
    void raise(int times) {
        if (requests == 0) raisedAt = monotonicNanoseconds();
        requests += times;
    }
};

// The renderer reads its clock as it begins to trace a block: raises `stop` there, inside the
// block, at the block of line `line`.
class StopInBlock : public Clock {
  public:
    StopInBlock(GracedStop& stop, int times, const TgaWriter& writer, int line)
        : stop(stop), times(times), writer(writer), line(line) {}
    long long seconds() const override { return 0; }
    double preciseSeconds() const override {
        if (!raised && writer.cursorY == line) {
            raised = true;
            stop.raise(times);
        }
        return 0.0;
    }

  private:
    GracedStop& stop;
    const int times;
    const TgaWriter& writer;
    const int line;
    mutable bool raised = false;
};

struct RunOptions {
    int threads = 1;
    std::uint64_t freeBytes = kPlenty;
    int stopAt = kNever;                       // the break key comes once this line is handed over
    double costFactor = 50;                    // the keeper's
    std::uint64_t copyLimit = kBandCopyBytes;  // the keeper's: 0 writes in a child process
    int blockLines = 1;                        // lines traced between hand-overs
    std::function<void(int)> afterLines;       // after the keeper has seen the hand-over
    std::function<void()> beforeLines;         // once the keeper let the first lines through
    // The stop comes inside the block of this line, `inBlockRequests` times, with its grace.
    int stopInBlockAt = kNever;
    int inBlockRequests = 1;
    std::chrono::nanoseconds grace{0};
    bool askedAgain = false;  // once more, after the block's lines and before the checkpoint
};

// What the run sequence does around the renderer, with the stop and the checkpoint policy
// under the test's control.
RunResult render(const SceneParams& params, const RunOptions& o) {
    FakePlatform fake;
    fake.memory.freeBytes = o.freeBytes;
    Platform platform = fake.platform();
    RenderContext context;
    EXPECT_EQ(setupScene(params, context, platform), 1) << fake.console.out;
    if (!context.sweep) return {};
    CheckpointKeeper keeper(params, context, fake.console);
    keeper.costFactor = o.costFactor;
    keeper.copyLimit = o.copyLimit;
    keeper.begin();
    RunResult run;
    run.checkpointLine = keeper.checkpointLine();

    clearBreak();
    RenderOptions options;
    options.threads = o.threads;
    options.maxBlockLines = o.blockLines;
    GracedStop stop;
    stop.grace = o.grace;
    StopInBlock clock(stop, o.inBlockRequests, *context.output, o.stopInBlockAt);
    if (o.stopInBlockAt != kNever) {
        options.stop = stop.request();
        options.clock = &clock;
    }
    options.beforeLines = [&] {
        keeper.waitForOpening();
        if (o.beforeLines) o.beforeLines();
    };
    options.linesDone = [&](int nextLine) {
        keeper.linesDone(nextLine);
        if (o.afterLines) o.afterLines(nextLine);
        if (o.stopAt != kNever && nextLine >= o.stopAt) requestBreak();
    };
    run.ended = renderImage(context, fake.console, options);
    clearBreak();
    run.interrupted = context.output->interrupted();
    run.writerLine = context.output->cursorY;
    if (run.interrupted) {
        // As the run sequence: lines given up left part of their carves in the band.
        if (o.askedAgain) stop.raise(1);
        if (run.ended == RenderEnd::AtWriterLine) keeper.stopped(options.stop);
        EXPECT_TRUE(context.output->close());
        run.checkpointLine = keeper.checkpointLine();
    } else {
        keeper.waitForWrite();  // it may be making the image's lines durable
        EXPECT_TRUE(context.output->close());
        keeper.finished();
    }
    run.written = keeper.checkpointsWritten();
    run.console = fake.console.out;
    run.notes = fake.console.notes;
    return run;
}

SceneParams resumed(SceneParams p) {
    p.continueFlag = true;
    return p;
}

struct KeeperFixture : ::testing::Test {
    TempDir dir;
    SceneParams params = smallScene(dir.path("image.tga"));
    std::string checkpoint = params.outputFile + ".sweep";

    std::vector<unsigned char> uninterrupted(const RunOptions& o) {
        render(params, o);
        EXPECT_FALSE(std::filesystem::exists(checkpoint)) << "gone once the image is complete";
        return readBytes(params.outputFile);
    }
};

struct StopCase {
    int threads;
    int antialias;
    int bandRows;  // 0: the whole grid
    double costFactor;
    bool forked = false;  // periodic checkpoints written by a child process
};

const StopCase kStopCases[] = {
    {1, 1, 0, 50},
    {4, 1, 0, 50},
    {4, 1, 0, 0},
    {3, 1, 0, 1},
    // Bands shorter than the image restart; a checkpoint may lie beyond the band's end.
    {1, 1, 7, 50},
    {4, 1, 7, 0},
    {4, 1, 1, 0},
    {1, 2, 0, 50},
    {4, 2, 11, 0},
    {2, 3, 5, 1},
    {4, 1, 0, 1, true},
    {1, 1, 0, 0.001, true},
    {3, 2, 11, 0.001, true},
};

// "4 threads, antialias 2, band 11, cost factor 0.001, forked", as a test name allows.
std::string stopCaseName(const ::testing::TestParamInfo<StopCase>& info) {
    const StopCase& c = info.param;
    return caseName(format("%d threads antialias %d band %d cost factor %g%s", c.threads,
                           c.antialias, c.bandRows, c.costFactor, c.forked ? " forked" : ""));
}

class StoppedRender : public KeeperFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedRender, EndsWithTheUninterruptedBytesAfterEachStopAndResume) {
    const StopCase& c = GetParam();
    params.antialias = static_cast<std::int16_t>(c.antialias);
    RunOptions o;
    o.threads = c.threads;
    o.costFactor = c.costFactor;
    if (c.forked) o.copyLimit = 0;
    if (c.bandRows > 0) o.freeBytes = bandOf(c.bandRows, c.antialias);
    const std::vector<unsigned char> full = uninterrupted(o);

    SceneParams p = params;
    for (int stop : {5, 13, 14, 29, kNever}) {
        o.stopAt = stop;
        RunResult run = render(p, o);
        EXPECT_EQ(run.interrupted, stop != kNever);
        if (stop != kNever) {
            EXPECT_EQ(run.checkpointLine, stop);
            EXPECT_EQ(loadSweepCheckpoint(checkpoint).checkpoint.header.line, stop);
            // Nor the file of a writer that the stop ended midway.
            EXPECT_FALSE(temporaryLeftBeside(checkpoint));
        }
        EXPECT_EQ(run.console.find("Ignoring"), std::string::npos) << run.console;
        EXPECT_EQ(run.notes.find("checkpoint"), std::string::npos) << run.notes;
        if (c.forked && stop == kNever) {
            // A resume from a checkpoint records none at its start.
            EXPECT_GE(run.written, 1) << "a checkpoint written by a child process";
        }
        p = resumed(params);
    }
    EXPECT_TRUE(readBytes(params.outputFile) == full);
    EXPECT_FALSE(std::filesystem::exists(checkpoint));
}

INSTANTIATE_TEST_SUITE_P(CheckpointKeeper, StoppedRender, ::testing::ValuesIn(kStopCases),
                         stopCaseName);

constexpr auto kLongGrace = std::chrono::hours(1);

struct InBlockStop {
    const char* name;
    int requests;
    std::chrono::nanoseconds grace;
    bool blockKept;
    bool askedAgain = false;
    bool forked = false;  // the stop's checkpoint written by a child process
};

const InBlockStop kInBlockStops[] = {
    {"the block ends within the grace", 1, kLongGrace, true},
    {"the block ends within the grace, forked", 1, kLongGrace, true, false, true},
    // These two show that the block's rays do look at the stop request.
    {"a second request", 2, kLongGrace, false},
    {"the grace is over", 1, std::chrono::nanoseconds(0), false},
    // The lines are kept, the stop's checkpoint is given up.
    {"asked again before the checkpoint", 1, kLongGrace, true, true},
    {"asked again before the checkpoint, forked", 1, kLongGrace, true, true, true},
};

class StopInsideABlock : public KeeperFixture, public ::testing::WithParamInterface<InBlockStop> {};

TEST_P(StopInsideABlock, KeepsItsLinesWithinTheGrace) {
    const InBlockStop& c = GetParam();
    // A limit this low makes every ray take enough estimates to look at the stop request.
    params.maxIterations = 3;
    RunOptions o;
    o.threads = 3;
    o.blockLines = 4;
    o.costFactor = 1e9;  // no periodic checkpoint: only the opening one and the stop's
    const std::vector<unsigned char> full = uninterrupted(o);
    o.stopInBlockAt = 8;
    o.inBlockRequests = c.requests;
    o.grace = c.grace;
    o.askedAgain = c.askedAgain;
    o.copyLimit = c.forked ? 0 : kBandCopyBytes;
    const RunResult run = render(params, o);
    ASSERT_TRUE(run.interrupted);
    EXPECT_EQ(run.ended, c.blockKept ? RenderEnd::AtWriterLine : RenderEnd::InsideLines);
    EXPECT_EQ(run.writerLine, c.blockKept ? 12 : 8);
    const int onDisk = loadSweepCheckpoint(checkpoint).checkpoint.header.line;
    if (c.blockKept && !c.askedAgain) {
        EXPECT_EQ(onDisk, 12);
    } else {
        EXPECT_LT(onDisk, 8);
    }
    EXPECT_EQ(run.checkpointLine, onDisk);
    o.stopInBlockAt = kNever;
    o.askedAgain = false;
    const RunResult resumedRun = render(resumed(params), o);
    EXPECT_EQ(resumedRun.checkpointLine, onDisk) << "continued from it";
    EXPECT_TRUE(readBytes(params.outputFile) == full);
    EXPECT_FALSE(std::filesystem::exists(checkpoint));
}

INSTANTIATE_TEST_SUITE_P(CheckpointKeeper, StopInsideABlock, ::testing::ValuesIn(kInBlockStops),
                         NamedCase());

TEST_F(KeeperFixture, ResumingWithoutTheCheckpointGivesOtherBytes) {
    // Guards the scene of these tests: the head start matters in it.
    const std::vector<unsigned char> full = uninterrupted({});
    RunOptions o;
    o.stopAt = 13;
    render(params, o);
    std::filesystem::remove(checkpoint);
    render(resumed(params), {});
    EXPECT_FALSE(readBytes(params.outputFile) == full);
}

TEST_F(KeeperFixture, ACrashAnywhereResumesToTheSameBytes) {
    RunOptions o;
    o.threads = 3;
    o.costFactor = 0;  // a checkpoint at every hand-over, each written before the next block
    o.blockLines = 2;
    const std::vector<unsigned char> full = uninterrupted(o);

    // What a kill leaves: the checkpoint of one hand-over and the image of the same or a later
    // one (lines reach the file before their checkpoint does), maybe with a line cut short.
    std::map<int, std::vector<unsigned char>> images, checkpoints;
    o.afterLines = [&](int nextLine) {
        images[nextLine] = readBytes(params.outputFile);
        checkpoints[nextLine] = readBytes(checkpoint);
    };
    render(params, o);
    o.afterLines = nullptr;
    ASSERT_EQ(loadSweepCheckpoint(checkpoint).status, CheckpointLoad::Status::missing);

    struct Crash {
        int checkpointAt;
        int imageAt;
        int strayBytes;
    };
    for (const Crash& crash : {Crash{2, 2, 0}, Crash{2, 8, 70}, Crash{10, 12, 3}, Crash{20, 34, 0},
                               Crash{34, 34, 143}}) {
        SCOPED_TRACE(::testing::Message()
                     << "checkpoint at " << crash.checkpointAt << ", image at " << crash.imageAt);
        std::vector<unsigned char> image = images.at(crash.imageAt);
        image.insert(image.end(), full.begin() + image.size(),
                     full.begin() + image.size() + crash.strayBytes);
        writeBytes(params.outputFile, image);
        writeBytes(checkpoint, checkpoints.at(crash.checkpointAt));
        RunResult run = render(resumed(params), o);
        EXPECT_EQ(run.checkpointLine, crash.checkpointAt) << "continued from the checkpoint";
        EXPECT_TRUE(readBytes(params.outputFile) == full);
        EXPECT_FALSE(std::filesystem::exists(checkpoint));
    }
}

TEST_F(KeeperFixture, ACrashWhileAChildProcessWritesResumesToTheSameBytes) {
    RunOptions o;
    o.threads = 2;
    // Next to nothing: a new checkpoint starts at the first hand-over after one is written,
    // however slow the disk.
    o.costFactor = 1e-9;
    o.copyLimit = 0;  // every periodic checkpoint written by a child process
    const std::vector<unsigned char> full = uninterrupted(o);

    // What a kill leaves at each hand-over: the image and whichever checkpoint a child last
    // wrote, one case for each checkpoint line. The write begun at the first hand-over ends
    // by itself: a late hand-over waits for it (a progress check with a cap).
    std::map<int, std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> kills;
    o.afterLines = [&](int nextLine) {
        if (nextLine == 30) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (loadSweepCheckpoint(checkpoint).checkpoint.header.line == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // The line from the very bytes read: a child may replace the file meanwhile.
        const std::vector<unsigned char> saved = readBytes(checkpoint);
        const int line = decodeCheckpointHeader(saved.data(), saved.size()).header.line;
        if (kills.count(line) == 0) kills[line] = {readBytes(params.outputFile), saved};
    };
    const RunResult killed = render(params, o);
    o.afterLines = nullptr;
    ASSERT_EQ(killed.notes, "");
    ASSERT_GT(kills.rbegin()->first, 0) << "a checkpoint written by a child process";
    for (const auto& [line, files] : kills) {
        SCOPED_TRACE("checkpoint at " + std::to_string(line));
        writeBytes(params.outputFile, files.first);
        writeBytes(checkpoint, files.second);
        ASSERT_EQ(loadSweepCheckpoint(checkpoint).status, CheckpointLoad::Status::ok);
        RunResult run = render(resumed(params), o);
        EXPECT_EQ(run.checkpointLine, line) << "continued from it";
        EXPECT_TRUE(readBytes(params.outputFile) == full);
    }
}

TEST_F(KeeperFixture, ContinuesWithTheBandSizeItWasMadeWith) {
    // The band's size shapes the image; a resume on a machine with more (or less) free memory
    // keeps the size of the run that made the checkpoint.
    RunOptions small;
    small.freeBytes = bandOf(6, 1);
    const std::vector<unsigned char> full = uninterrupted(small);
    RunOptions other;
    other.freeBytes = kPlenty;
    ASSERT_FALSE(uninterrupted(other) == full) << "the band's size makes a difference here";

    small.stopAt = 9;
    render(params, small);
    other.stopAt = 20;
    render(resumed(params), other);
    RunOptions third;
    third.freeBytes = bandOf(13, 1);
    render(resumed(params), third);
    EXPECT_TRUE(readBytes(params.outputFile) == full);
}

TEST_F(KeeperFixture, AResumeOfACompleteImageClearsWhatAKillLeftBesideIt) {
    RunOptions o;
    std::vector<unsigned char> leftover;
    o.afterLines = [&](int nextLine) {
        if (nextLine == 20) leftover = readBytes(checkpoint);
    };
    const std::vector<unsigned char> full = uninterrupted(o);
    ASSERT_FALSE(leftover.empty());
    // Killed after the last line was written, before the checkpoint was removed.
    writeBytes(checkpoint, leftover);
    writeBytes(checkpoint + ".tmp.k1lLed", {1, 2, 3});
    RunResult run = render(resumed(params), {});
    EXPECT_EQ(run.checkpointLine, -1) << "nothing to render, nothing to continue from";
    EXPECT_TRUE(readBytes(params.outputFile) == full);
    EXPECT_FALSE(std::filesystem::exists(checkpoint));
    EXPECT_FALSE(temporaryLeftBeside(checkpoint));
}

struct OpeningCase {
    const char* name;
    int fileLines;     // whole lines in the image before the run; -1: a fresh run
    bool staleBeside;  // a checkpoint of another state lies at the path
};

const OpeningCase kOpenings[] = {
    {"fresh", -1, false},
    {"fresh over another state's checkpoint", -1, true},
    {"resumed without a checkpoint", 7, false},
};

class OpeningState : public KeeperFixture, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningState, IsOnDiskBeforeAnyLineReachesTheImage) {
    const OpeningCase& c = GetParam();
    const std::vector<unsigned char> full = uninterrupted({});
    const std::size_t lineBytes = 48 * 3;
    const int start = std::max(c.fileLines, 0);
    if (c.staleBeside) {
        RunOptions o;
        o.stopAt = 20;
        render(params, o);
        ASSERT_EQ(loadSweepCheckpoint(checkpoint).checkpoint.header.line, 20);
    }
    if (c.fileLines >= 0) {
        writeBytes(params.outputFile,
                   std::vector<unsigned char>(full.begin(), full.begin() + 18 + start * lineBytes));
    }
    for (double costFactor : {0.0, 50.0}) {
        RunOptions o;
        o.costFactor = costFactor;
        int seen = 0;
        o.beforeLines = [&] {
            if (seen++ > 0) return;
            const CheckpointLoad load = loadSweepCheckpoint(checkpoint);
            ASSERT_EQ(load.status, CheckpointLoad::Status::ok);
            EXPECT_EQ(load.checkpoint.header.line, start);
            EXPECT_EQ(readBytes(params.outputFile).size(), 18 + start * lineBytes)
                << "no line of this run is in the image yet";
        };
        SceneParams run = c.fileLines >= 0 ? resumed(params) : params;
        render(run, o);
        EXPECT_GT(seen, 0);
        // A resume without a checkpoint starts a fresh band: other bytes, of the same size.
        if (c.fileLines < 0) {
            EXPECT_TRUE(readBytes(params.outputFile) == full);
        }
        EXPECT_EQ(readBytes(params.outputFile).size(), full.size());
        EXPECT_FALSE(std::filesystem::exists(checkpoint));
        if (c.fileLines >= 0) {
            writeBytes(params.outputFile, std::vector<unsigned char>(
                                              full.begin(), full.begin() + 18 + start * lineBytes));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CheckpointKeeper, OpeningState, ::testing::ValuesIn(kOpenings),
                         NamedCase());

// What a stop's checkpoint is expected to take, from the last one written: an MPI rank that
// wrote a few cells at the start once began a stop's band a hundred thousand times larger,
// judged by that tiny write, and was killed halfway through it.
TEST(CheckpointSeconds, GrowWithTheSizeAndAFarSmallerWriteSaysLittle) {
    constexpr double MB = 1 << 20;
    struct Case {
        double bytes, lastBytes, lastSeconds, expected;
    };
    const Case cases[] = {
        {64 * MB, 0, 0, 1.0},            // nothing written yet: the disk's guessed speed
        {8 * MB, 16 * MB, 0.5, 0.5},     // smaller than the last: its time at most
        {32 * MB, 16 * MB, 0.1, 0.2},    // larger: in proportion
        {128 * MB, 1232, 0.001, 2.0},    // far larger than a tiny last write: the guess
        {128 * MB, 16 * MB, 4.0, 32.0},  // far larger, from a slow disk: in proportion
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(checkpointSecondsEstimate(c.bytes, c.lastBytes, c.lastSeconds), c.expected)
            << c.bytes << " bytes after " << c.lastBytes << " in " << c.lastSeconds << " s";
    }
}

}  // namespace
}  // namespace zantir
