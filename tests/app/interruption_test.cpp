// The zantir binary stopped by real signals while it renders: a break (SIGINT, SIGTERM) ends
// the run on a line boundary, a kill (SIGKILL) at any moment loses no completed line, and
// "-continue" finishes the image either way. Every resume here is the plain one, from the
// lines in the file with a fresh sweep band: any sweep checkpoint beside the image is removed
// before it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/tga_writer.h"
#include "support/child_process.h"
#include "support/random_kills.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 200;
constexpr int kHeight = 300;
constexpr long long kHeaderBytes = 18;
constexpr long long kLineBytes = kWidth * 3;
constexpr long long kCompleteBytes = kHeaderBytes + kLineBytes * kHeight;

// About a second for one thread: surface rays march to a surface distance of 1e-12 with a high
// iteration limit, so that signals reach the render in the middle. Its pixels are twice as tall
// as wide, so that every line crosses the shape: a run resumed near the end and killed late
// still leaves lines for the kills after it.
std::string slowScene(const std::string& output) {
    return "OUTPUT_TGAFILE " + output +
           "\nXWIDTH_PIXELS 200\nYWIDTH_PIXELS 300\n"
           "CENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\nYWIDTH_REAL 2.4\n"
           "QUAT_CONSTANT -0.2 0.8 0 0\nMAX_ITERATIONS 2000\nNEAR_SURFACE 0.000000000001\n"
           "COLOR_AMBIENT 0.08 0.06 0.12\nCOLOR_DIFFUSE 0.95 0.75 0.35\n"
           "BACKGROUND_TOP 0.05 0.07 0.2\nBACKGROUND_BOTTOM 0.55 0.6 0.8\n"
           "LIGHT_DIRECTION 1 -1 -1\nYAW_ANGLE 30\nPITCH_ANGLE 20\nEND\n";
}

long long wholeLines(long long length) {
    return length < kHeaderBytes ? 0 : (length - kHeaderBytes) / kLineBytes;
}

long long lineOffset(long long line) {
    return kHeaderBytes + line * kLineBytes;
}

// Whether lines [from, to) of the two images are the same bytes.
bool sameLines(const Bytes& a, const Bytes& b, long long from, long long to) {
    const long long end = lineOffset(to);
    if (static_cast<long long>(a.size()) < end || static_cast<long long>(b.size()) < end) {
        return false;
    }
    return std::equal(a.begin() + lineOffset(from), a.begin() + end, b.begin() + lineOffset(from));
}

class Interruption : public ::testing::Test {
  protected:
    // A parameter file rendering the slow scene into `image`.
    std::string sceneFor(const std::string& image) {
        const std::string path = image + ".par";
        const std::string text = slowScene(image);
        writeBytes(path, Bytes(text.begin(), text.end()));
        return path;
    }

    std::string logStem() { return dir.path("log" + std::to_string(logs++)); }

    // "-continue" from the lines in the file, without a checkpoint; the finished image.
    Bytes resume(const std::string& scene, const std::string& image, int threads) {
        std::filesystem::remove(image + ".sweep");
        ProcessEnd end = runZantir({scene, "-continue"}, threads, logStem());
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        EXPECT_NE(end.out.find("\nDone, image saved as '" + image + "'"), std::string::npos);
        Bytes bytes = readBytes(image);
        EXPECT_EQ(static_cast<long long>(bytes.size()), kCompleteBytes);
        return bytes;
    }

    TempDir dir;
    int logs = 0;
};

TEST_F(Interruption, ABreakSignalStopsOnALineBoundaryAndContinueFinishesTheImage) {
    const std::string image = dir.path("image.tga");
    const std::string scene = sceneFor(image);
    ProcessEnd full = runZantir({scene}, 4, logStem());
    ASSERT_TRUE(full.exited && full.code == 0) << full.describe();
    const Bytes reference = readBytes(image);
    ASSERT_EQ(static_cast<long long>(reference.size()), kCompleteBytes);

    const std::string copy = dir.path("copy.tga");
    const std::string copyScene = sceneFor(copy);

    struct Case {
        int signal;
        int threads;
        // The signal is sent once the file holds this many lines; the run stops after the
        // block of lines in progress, which is longer with more threads.
        int afterLines;
    };
    const Case cases[] = {
        {SIGINT, 1, 1}, {SIGTERM, 1, 70}, {SIGINT, 4, 5}, {SIGTERM, 4, 40}, {SIGINT, 2, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + ", " + std::to_string(c.threads) +
                     " threads, after " + std::to_string(c.afterLines) + " lines");
        std::filesystem::remove(image);
        std::filesystem::remove(image + ".sweep");
        ChildProcess child({ZANTIR_BINARY, scene}, c.threads, logStem());
        ASSERT_TRUE(
            child.waitUntil([&] { return wholeLines(fileLength(image)) >= c.afterLines; }, 120))
            << "the render ended before the signal could be sent";
        child.signal(c.signal);
        ProcessEnd end = child.wait(120);
        ASSERT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, 1) << end.describe();
        EXPECT_EQ(end.out.find("Done"), std::string::npos) << end.out;

        const Bytes stopped = readBytes(image);
        const long long lines = wholeLines(static_cast<long long>(stopped.size()));
        EXPECT_EQ(static_cast<long long>(stopped.size()), lineOffset(lines)) << "whole lines only";
        EXPECT_GE(lines, c.afterLines);
        EXPECT_LT(lines, kHeight);
        EXPECT_TRUE(sameLines(stopped, reference, 0, lines))
            << "the header and lines of the uninterrupted render";

        const Bytes resumed = resume(scene, image, 4);
        EXPECT_TRUE(sameLines(resumed, stopped, 0, lines)) << "the lines already there are kept";
        // A resume from line L is deterministic: a copy cut to the same lines, resumed with
        // another number of threads, ends the same.
        writeBytes(copy, stopped);
        EXPECT_EQ(resume(copyScene, copy, 2), resumed);
    }
}

TEST_F(Interruption, RandomKillsLoseNoLineAndEachLineIsTheOneItsResumeRenders) {
    constexpr int kKills = 24;
    const std::string image = dir.path("killed.tga");
    const std::string scene = sceneFor(image);
    const auto header = buildTgaHeader(kWidth, kHeight);
    RandomKills kill(image, 20240611);
    auto uniform = [&](int low, int high) { return kill.uniform(low, high); };

    std::vector<long long> starts;  // the whole lines in the file when each run began
    std::vector<Bytes> copies;      // the file after each kill
    int kills = 0;
    int cutLines = 0;  // kills after which a cut line was left at the end of the file
    for (bool complete = false; !complete;) {
        // Most kills land once the run has written something, so the image grows run by run
        // and is complete long before this.
        ASSERT_LT(starts.size(), 300u) << "the image never completes";
        const bool first = starts.empty();
        starts.push_back(first ? 0 : wholeLines(fileLength(image)));
        std::filesystem::remove(image + ".sweep");
        std::vector<std::string> args{ZANTIR_BINARY, scene};
        if (!first) args.push_back("-continue");
        const int threads = std::vector<int>{1, 2, 4}[uniform(0, 2)];
        // Mostly once the file grew; now and then at any moment after the start, in the
        // setting up or the resume's reading. The first run always waits for its first line,
        // so that every later run has a file.
        std::optional<RandomKills::Kill> plan;
        if (kills < kKills) {
            if (first) {
                plan = RandomKills::Kill{lineOffset(1) - 1};
            } else if (uniform(0, 3) != 0) {
                // Soon after: the last lines of the image take a few milliseconds on 4 threads.
                plan = RandomKills::Kill{kill.imageLength(), 8000};
            } else {
                plan = RandomKills::Kill{-1, 60000};
            }
        }
        const RandomKills::Run run = kill.run(args, threads, logStem(), plan);
        const ProcessEnd& end = run.end;
        ASSERT_FALSE(end.timedOut) << end.describe();
        if (end.exited) {
            ASSERT_EQ(end.code, 0) << end.describe();
            complete = true;
        } else {
            ASSERT_TRUE(run.killed()) << end.describe();
            ++kills;
        }

        Bytes bytes = readBytes(image);
        ASSERT_GE(static_cast<long long>(bytes.size()), kHeaderBytes);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
        const long long lines = wholeLines(static_cast<long long>(bytes.size()));
        EXPECT_GE(lines, starts.back()) << "a run lost lines";
        if (!copies.empty()) {
            const Bytes& before = copies.back();
            EXPECT_TRUE(sameLines(bytes, before, 0, wholeLines(before.size())))
                << "a whole line was changed by run " << starts.size();
        }
        if (!complete && uniform(0, 2) == 0) {
            // What the kernel may keep of a line cut by a power loss: part of it, whatever
            // its bytes.
            const long long room = lineOffset(lines + 1) - 1 - static_cast<long long>(bytes.size());
            if (room > 0) {
                const int extra = uniform(1, static_cast<int>(room));
                for (int i = 0; i < extra; ++i) {
                    bytes.push_back(static_cast<unsigned char>(uniform(0, 255)));
                }
                writeBytes(image, bytes);
                ++cutLines;
            }
        }
        if (!complete) copies.push_back(bytes);
    }
    EXPECT_GE(kills, 20) << "the image was finished before enough kills";
    RecordProperty("kills", kills);
    RecordProperty("cut_lines", cutLines);

    const Bytes final = readBytes(image);
    ASSERT_EQ(static_cast<long long>(final.size()), kCompleteBytes) << "exactly the whole image";
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_TRUE(sameLines(final, copies[i], 0, wholeLines(copies[i].size())))
            << "a whole line present after kill " << i + 1 << " was changed later";
    }

    // Replay: each run's lines are what a resume from its first line renders, from a copy of
    // the final file cut to that line.
    const std::string replay = dir.path("replay.tga");
    const std::string replayScene = sceneFor(replay);
    starts.push_back(kHeight);
    int replays = 0;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        const long long from = starts[i];
        const long long to = starts[i + 1];
        if (from == to) continue;  // this run added nothing
        SCOPED_TRACE("run " + std::to_string(i) + ": lines " + std::to_string(from) + " to " +
                     std::to_string(to));
        writeBytes(replay, Bytes(final.begin(), final.begin() + lineOffset(from)));
        std::filesystem::remove(replay + ".sweep");
        ChildProcess child({ZANTIR_BINARY, replayScene, "-continue"}, 4, logStem());
        // Stopped once past the run's lines, to keep the replays short.
        if (to < kHeight &&
            child.waitUntil([&] { return wholeLines(fileLength(replay)) >= to; }, 120)) {
            child.signal(SIGINT);
        }
        ProcessEnd end = child.wait(120);
        ASSERT_TRUE(end.exited && (end.code == 0 || end.code == 1)) << end.describe();
        const Bytes replayed = readBytes(replay);
        ASSERT_GE(wholeLines(replayed.size()), to) << end.describe();
        EXPECT_TRUE(sameLines(replayed, final, from, to));
        ++replays;
    }
    RecordProperty("replays", replays);
}

}  // namespace
}  // namespace zantir
