#include "render/tracer_team.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "fractal/vector_estimate.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// The scene of a test, set up; its rays and band as the team leaves them.
struct Traced {
    FakePlatform fake;
    RenderContext context;
    std::vector<Color> rays;

    explicit Traced(const SceneParams& params) {
        Platform platform = fake.platform();
        EXPECT_EQ(setupScene(params, context, platform), 1);
        rays.resize(static_cast<std::size_t>(context.gridWidth()) * context.gridHeight());
    }
    Color* row(int r) { return &rays[static_cast<std::size_t>(r) * context.gridWidth()]; }
    std::vector<float> band() const { return context.sweep->bandCells(); }
};

bool sameBytes(const std::vector<Color>& a, const std::vector<Color>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Color)) == 0;
}

bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

constexpr int kBlockRows = 5;

// Traces the grid in blocks of kBlockRows rows, each named to the team before the one before
// it is traced, as the render does.
void traceAhead(Traced& scene, int threads) {
    const StopRequest stop;
    TracerTeam team(scene.context, *scene.context.sweep, threads, stop);
    const int height = scene.context.gridHeight();
    for (int first = 0; first < height; first += kBlockRows) {
        const int next = first + kBlockRows;
        if (next < height) {
            team.expect(next, std::min(kBlockRows, height - next), scene.row(next));
        }
        const ChunkTrace traced =
            team.trace(first, std::min(kBlockRows, height - first), scene.row(first));
        ASSERT_FALSE(traced.stopped);
    }
}

TEST(TracerTeam, TracesBlocksAheadAsOneThreadTracesThemInTurn) {
    TempDir dir;
    SceneParams params = smallScene(dir.path("ahead.tga"), 96, 40);
    Traced reference(params);
    {
        const StopRequest stop;
        TracerTeam one(reference.context, *reference.context.sweep, 1, stop);
        for (int first = 0; first < 40; first += kBlockRows) {
            ASSERT_FALSE(one.trace(first, kBlockRows, reference.row(first)).stopped);
        }
    }
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        Traced scene(params);
        traceAhead(scene, threads);
        EXPECT_TRUE(sameBytes(scene.rays, reference.rays));
        EXPECT_TRUE(sameBytes(scene.band(), reference.band()));
    }
}

// The threads of this process now.
int processThreads() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// A thread can do nothing without columns of its own: a narrow image asked for many threads
// gets a team that its columns keep busy, whose every wake-up would otherwise be paid for by
// each block (3000 threads made a render of 50 ms take over a minute).
TEST(TracerTeam, MakesNoMoreThreadsThanItsColumnsKeepBusy) {
    TempDir dir;
    for (int width : {1, 24}) {
        SCOPED_TRACE(::testing::Message() << width << " columns");
        const SceneParams params = smallScene(dir.path("narrow.tga"), width, 12);
        Traced reference(params);
        {
            const StopRequest stop;
            TracerTeam one(reference.context, *reference.context.sweep, 1, stop);
            ASSERT_FALSE(one.trace(0, 12, reference.row(0)).stopped);
        }
        Traced scene(params);
        std::thread([] {}).join();  // a sanitizer's own thread starts with the first one made
        const int before = processThreads();
        const StopRequest stop;
        TracerTeam team(scene.context, *scene.context.sweep, 64, stop);
        // The calling thread is one of the team; a lane tracer takes columns by its lanes.
        EXPECT_LE(processThreads() - before + 1, std::max(1, width / batchWidth()));
        ASSERT_FALSE(team.trace(0, 12, scene.row(0)).stopped);
        EXPECT_TRUE(sameBytes(scene.rays, reference.rays));
    }
}

// No block is begun once a stop is requested: the render may end before it.
TEST(TracerTeam, BeginsNothingAfterAStopRequestAndForgetsTheExpectedBlock) {
    TempDir dir;
    const SceneParams params = smallScene(dir.path("withheld.tga"), 96, 40);
    Traced reference(params);
    {
        const StopRequest stop;
        TracerTeam one(reference.context, *reference.context.sweep, 1, stop);
        ASSERT_FALSE(one.trace(0, kBlockRows, reference.row(0)).stopped);
    }
    Traced scene(params);
    const Color untouched{-1, -1, -1};
    std::fill(scene.rays.begin(), scene.rays.end(), untouched);
    std::atomic<int> requests{1};
    const std::atomic<std::int64_t> raisedAt{0};
    const StopRequest stop(requests, raisedAt, std::chrono::hours(1));
    TracerTeam team(scene.context, *scene.context.sweep, 4, stop);
    team.expect(kBlockRows, kBlockRows, scene.row(kBlockRows));
    EXPECT_FALSE(team.trace(0, kBlockRows, scene.row(0)).stopped) << "within the grace";
    EXPECT_TRUE(team.forgetExpected());
    for (std::size_t k = static_cast<std::size_t>(kBlockRows) * 96; k < scene.rays.size(); ++k) {
        ASSERT_EQ(std::memcmp(&scene.rays[k], &untouched, sizeof(Color)), 0) << "ray " << k;
    }
    EXPECT_TRUE(sameBytes(scene.band(), reference.band())) << "the band after the first block";
}

TEST(TracerTeam, ARayGivenUpEndsTheBlockAndTheOneAfter) {
    TempDir dir;
    SceneParams slow = smallScene(dir.path("slow.tga"), 32, 12);
    // The estimate is 0 within a radius of about 100: the back-off takes a million tiny steps.
    slow.maxIterations = 2;
    slow.nearSurface = 1e-9;
    Traced scene(slow);
    std::atomic<int> raised{0};
    const StopRequest stop(raised);
    TracerTeam team(scene.context, *scene.context.sweep, 4, stop);
    team.expect(6, 6, scene.row(6));
    raised = 1;
    EXPECT_TRUE(team.trace(0, 6, scene.row(0)).stopped);
    EXPECT_TRUE(team.trace(6, 6, scene.row(6)).stopped);
}

}  // namespace
}  // namespace zantir
