/*
 * Renders small scenes into temporary TGA files and checks that the bytes do not depend on thread
 * count, block size, band size or resuming. The yardstick is a run with kReference in place of a
 * thread count; the tests of the renderer compare whole files with it, or a kept prefix with a
 * full image. Others drive renderImage directly through RenderOptions, to raise a stop from inside
 * a callback or to record the writer and sweep state at block ends. The PixelTracer tests then
 * check colours against formulas worked out here, so an error shared by the reference and the
 * threaded render would still show. Renders of one scene reuse one output path, so bytes must be
 * read, or a cut file put back, before the next run.
 */
#include "render/render_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/tga_writer.h"
#include "platform/break_key.h"
#include "platform/console.h"
#include "render/band_memory.h"
#include "render/pixel_tracer.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/render_scene.h"
#include "support/scenes.h"
#include "support/temp_dir.h"
#include "support/without_threads.h"

namespace zantir {
namespace {

using Render = RenderedScene;

Render render(const SceneParams& params, int threads, std::uint64_t freeBytes = kPlenty,
              int maxBlockLines = 0) {
    return renderScene(params, threads, freeBytes, maxBlockLines);
}

// Bytes of pixel (x, y) of a TGA written by the renderer.
std::vector<unsigned char> pixel(const std::vector<unsigned char>& tga, int width, int x, int y) {
    // The pixels follow an 18-byte header, three bytes each, with row 0 first and no padding
    // between rows. In a 9-pixel-wide image, pixel (4, 4) starts at 18 + (4 * 9 + 4) * 3 = 138.
    std::size_t at = 18 + (static_cast<std::size_t>(y) * width + x) * 3;
    return {tga[at], tga[at + 1], tga[at + 2]};
}

// Gives the expected bytes in file order, blue first, so that the result compares directly with
// pixel().
std::vector<unsigned char> bgr(const Color& c) {
    auto byte = [](float v) {
        if (v < 0) return 0;
        if (v > 1) return 255;
        // The product is taken in double and then truncated, not rounded: 0.5 becomes 127.5 and so
        // 127. Rounding here would put many expected values one too high.
        return static_cast<int>(static_cast<double>(v) * 255);
    };
    return {static_cast<unsigned char>(byte(c.b)), static_cast<unsigned char>(byte(c.g)),
            static_cast<unsigned char>(byte(c.r))};
}

struct SceneCase {
    const char* name;
    SceneParams params;
    int bandRows;  // rows of rays the sweep band holds; 0: the whole grid
};

// Free memory that leaves room for `bandRows` rows of the scene's ray grid over the reserve.
std::uint64_t freeBytesFor(const SceneParams& params, int bandRows) {
    if (bandRows == 0) return kPlenty;
    // The sweep works on rows of rays, not image lines: 24 lines with 3 rays a side make 72 rows.
    // The result therefore holds for one antialias value only.
    return runMemoryBytes(params.width, params.antialias, params.height * params.antialias,
                          bandRows);
}

// Each scene is rendered once by the reference for a given number of rays a side, then by twelve
// pairs of thread count and block size. The scenes differ in what could upset the split into
// blocks: a short band, a texture, a negative width, a zoom, and rows that carve nothing.
TEST(RenderImage, MatchesTheReferenceForEveryRayCountAndThreadCount) {
    TempDir dir;
    std::vector<SceneCase> cases;
    cases.push_back({"plain", smallScene(dir.path("plain.tga"), 32, 24), 0});
    // A band of a few rows restarts over and over, which the threads must not notice.
    cases.push_back({"small band", smallScene(dir.path("band.tga"), 32, 24), 3});
    SceneParams textured = smallScene(dir.path("textured.tga"), 32, 24);
    textured.textureFlag = 1;
    textured.textureFile = writeTexture(dir);
    cases.push_back({"texture", textured, 0});
    SceneParams mirrored = smallScene(dir.path("mirrored.tga"), 32, 24);
    // A negative width is valid input and turns the window left to right, so the columns run the
    // other way through the set.
    mirrored.realWidth = -mirrored.realWidth;
    cases.push_back({"mirrored", mirrored, 0});
    SceneParams zoomed = smallScene(dir.path("zoomed.tga"), 32, 24);
    zoomed.realWidth = 0.32;
    zoomed.realHeight = 0.24;
    zoomed.center = Vec3{0.3, 0.2, 0};
    cases.push_back({"zoomed", zoomed, 7});
    // Rows in which every ray hits at its first look-ahead carve nothing, so the band must not
    // restart at them.
    SceneParams coarse = smallScene(dir.path("coarse.tga"), 32, 24);
    coarse.nearSurface = 0.9;
    cases.push_back({"rows without carves", coarse, 2});

    for (SceneCase& scene : cases) {
        for (int n : {1, 2, 3}) {
            SCOPED_TRACE(std::string(scene.name) + ", " + std::to_string(n) + " rays a side");
            scene.params.antialias = static_cast<std::int16_t>(n);
            // Must follow the change of antialias, since the memory needed for the same number of
            // band rows grows with the rays per pixel.
            const std::uint64_t freeBytes = freeBytesFor(scene.params, scene.bandRows);
            const Render reference = render(scene.params, kReference, freeBytes);
            // A reference that failed to render could equal an equally empty image, so its size is
            // checked before anything is compared with it.
            ASSERT_EQ(reference.bytes.size(), 18u + 32 * 24 * 3);
            for (int threads : {1, 2, 3, 8}) {
                for (int blockLines : {0, 1, 5}) {  // 0: sized by the renderer
                    const Render image = render(scene.params, threads, freeBytes, blockLines);
                    EXPECT_TRUE(image.bytes == reference.bytes)
                        << threads << " threads, blocks of " << blockLines;
                    // The progress text must match as well: lines are reported in the same order
                    // and number however many threads trace them.
                    EXPECT_EQ(image.progress, reference.progress) << threads << " threads";
                }
            }
        }
    }
}

TEST(RenderImage, ResumesAtTheFirstMissingLineAsTheReferenceDoes) {
    TempDir dir;
    for (int n : {1, 3}) {
        SceneParams params = smallScene(dir.path("resume.tga"), 32, 24);
        params.antialias = static_cast<std::int16_t>(n);
        const std::vector<unsigned char> full = render(params, kReference).bytes;
        const std::size_t line = 32 * 3;
        for (int resumeLine : {0, 7, 20}) {
            SCOPED_TRACE(std::to_string(n) + " rays a side, from line " +
                         std::to_string(resumeLine));
            // Whole lines and a stray part of the next, as an interrupted run leaves them.
            const std::vector<unsigned char> cut(full.begin(),
                                                 full.begin() + 18 + resumeLine * line + 70);
            SceneParams resumed = params;
            resumed.continueFlag = true;
            writeBytes(params.outputFile, cut);
            const std::vector<unsigned char> reference = render(resumed, kReference).bytes;
            ASSERT_EQ(reference.size(), full.size());
            EXPECT_TRUE(
                std::equal(full.begin(), full.begin() + 18 + resumeLine * line, reference.begin()))
                << "the lines before the resume line stay as they were";
            if (resumeLine == 0) {
                EXPECT_TRUE(reference == full);
            }
            for (int threads : {1, 4}) {
                // The previous run completed the file, so the cut version has to be put back, or
                // there would be nothing left to resume.
                writeBytes(params.outputFile, cut);
                EXPECT_TRUE(render(resumed, threads).bytes == reference) << threads << " threads";
            }
        }
    }
}

TEST(RenderImage, StopsBetweenBlocksOnceTheStopRequestIsRaised) {
    TempDir dir;
    SceneParams params = smallScene(dir.path("stop.tga"));
    const std::vector<unsigned char> full = render(params, kReference).bytes;
    std::atomic<int> ownFlag{0};
    for (bool breakKey : {true, false}) {
        SCOPED_TRACE(breakKey ? "the break key" : "a flag of its own");
        FakePlatform fake;
        Platform platform = fake.platform();
        RenderContext context;
        ASSERT_EQ(setupScene(params, context, platform), 1);
        // The break request outlives a single render, so it is cleared before the run and again
        // after it, to keep it from stopping a later one.
        clearBreak();
        ownFlag = 0;
        RenderOptions options;
        // With options.stop left at its default the render must heed the break key; the other pass
        // replaces it with a flag local to this test.
        if (!breakKey) options.stop = StopRequest(ownFlag);
        options.threads = 4;
        // One line per block makes every line a possible stopping point, so the callback is sure
        // to see nextLine equal to 5.
        options.maxBlockLines = 1;
        options.linesDone = [&](int nextLine) {
            if (nextLine != 5) return;
            if (breakKey) {
                requestBreak();
            } else {
                ownFlag = 1;
            }
        };
        renderImage(context, fake.console, options);
        clearBreak();
        EXPECT_TRUE(context.output->interrupted());
        EXPECT_TRUE(context.output->close());

        std::vector<unsigned char> kept = readBytes(params.outputFile);
        // Five lines of 48 pixels take 720 bytes, 738 with the header. One line more would mean
        // that a block was written after the stop was raised.
        ASSERT_EQ(kept.size(), 18u + 5 * 48 * 3)
            << "the stop is seen once lines 0 to 4 are written";
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), full.begin()));
    }
}

// The state a caller is handed at a block's end, after every line before it is written.
struct HandedState {
    int line;
    int writerLine;
    int bandFirstRow;
    std::vector<float> cells;
    // Compares the cells as exact floats as well as the positions; a tolerance would hide a band
    // already touched by a later block.
    bool operator==(const HandedState&) const = default;
};

// Renders with blocks of `blockLines`, recording the state at each linesDone; `wanted` (null:
// every block) says where the caller wants it, and may raise `flag` to stop the render.
std::vector<HandedState> handedStates(const SceneParams& params, int threads, int blockLines,
                                      std::function<bool(int)> wanted, std::atomic<int>& flag,
                                      std::vector<unsigned char>& bytes) {
    FakePlatform fake;
    fake.memory.freeBytes = freeBytesFor(params, 4);
    Platform platform = fake.platform();
    RenderContext context;
    EXPECT_EQ(setupScene(params, context, platform), 1);
    std::vector<HandedState> states;
    RenderOptions options;
    options.threads = threads;
    options.maxBlockLines = blockLines;
    options.stop = StopRequest(flag);
    options.linesDone = [&](int nextLine) {
        // The cells are stored as a copy, because the sweep goes on changing its band after the
        // callback returns.
        states.push_back({nextLine, context.output->cursorY, context.sweep->bandFirstRow(),
                          context.sweep->bandCells()});
    };
    if (wanted) options.wantsLinesDone = wanted;
    // Holds for a render stopped through `flag` as well as for one that reaches the last line, as
    // the callers use both.
    EXPECT_EQ(renderImage(context, fake.console, options), RenderEnd::AtWriterLine);
    EXPECT_TRUE(context.output->close());
    bytes = readBytes(params.outputFile);
    return states;
}

TEST(RenderImage, BlocksWrittenWhileTheNextIsTracedLeaveTheWantedStatesAsTheyWere) {
    TempDir dir;
    SceneParams params = smallScene(dir.path("overlap.tga"), 32, 24);
    params.antialias = 2;
    std::atomic<int> never{0};
    std::vector<unsigned char> full;
    // A band of four grid rows: blocks of two lines restart it, and the states differ.
    const std::vector<HandedState> every = handedStates(params, 1, 2, nullptr, never, full);
    // Twelve full blocks of two lines would cover the 24 lines, so more than 12 states are asked
    // for to be sure that hand-overs also come at other places.
    ASSERT_GT(every.size(), 12u);
    auto stateAt = [&every](int line) {
        for (const HandedState& state : every) {
            if (state.line == line) return state;
        }
        // A line that was never recorded gives a zeroed state with no cells, which cannot equal a
        // state handed over at a later line, so the comparison fails instead of reading past the
        // end.
        return HandedState{};
    };
    // Where no thread can be made the render traces alone and hands every block over at once:
    // still only the wanted states reach the caller.
    EXPECT_EXIT(withoutNewThreads(dir.path(""),
                                  [&] {
                                      // The death test runs this in a child process, where changes
                                      // to the captured variables are lost to the parent. The
                                      // outcome is therefore returned as text, and the image goes
                                      // to a file of its own.
                                      SceneParams alone = params;
                                      alone.outputFile = dir.path("alone.tga");
                                      std::vector<unsigned char> bytes;
                                      int wanted = 0;
                                      const std::vector<HandedState> some = handedStates(
                                          alone, 3, 2,
                                          [&wanted](int line) {
                                              // Counts the block ends that were asked for, since
                                              // where blocks end is up to the renderer; the number
                                              // of states handed over must equal it.
                                              wanted += line % 3 == 0 ? 1 : 0;
                                              return line % 3 == 0;
                                          },
                                          never, bytes);
                                      if (bytes != full) return std::string("other bytes");
                                      return some.size() == static_cast<std::size_t>(wanted)
                                                 ? std::string()
                                                 : format("%zu states handed, %d wanted",
                                                          some.size(), wanted);
                                  }),
                ::testing::ExitedWithCode(0), "");
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<unsigned char> bytes;
        std::vector<int> wantedLines;
        const std::vector<HandedState> some = handedStates(
            params, threads, 2,
            [&wantedLines](int line) {
                if (line % 3 != 0) return false;
                // Records the order of the questions too, so the states can be matched with them
                // one by one.
                wantedLines.push_back(line);
                return true;
            },
            never, bytes);
        EXPECT_TRUE(bytes == full);
        ASSERT_EQ(some.size(), wantedLines.size());
        ASSERT_GT(some.size(), 3u);
        for (std::size_t i = 0; i < some.size(); ++i) {
            EXPECT_EQ(some[i].line, wantedLines[i]);
            // The writer must stand exactly at the line handed over, even though the next block
            // may already be in work.
            EXPECT_EQ(some[i].writerLine, some[i].line);
            // The single-threaded run that wanted every block is the measure: skipping hand-overs
            // must not change the band seen at the remaining ones.
            EXPECT_TRUE(some[i] == stateAt(some[i].line)) << "at line " << some[i].line;
        }

        // A stop raised while a block is being written is seen once it is on disk, before
        // another block is traced.
        std::atomic<int> flag{0};
        bytes.clear();
        const std::vector<HandedState> none = handedStates(
            params, threads, 2,
            [&flag](int line) {
                if (line == 8) flag = 1;
                return false;
            },
            flag, bytes);
        EXPECT_TRUE(none.empty());
        ASSERT_EQ(bytes.size(), 18u + 8 * 32 * 3);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), full.begin()));
    }
}

TEST(PixelTracer, MirroredWindowRendersTheColumnsInReverse) {
    TempDir dir;
    SceneParams params = smallScene(dir.path("plain.tga"));
    SceneParams mirrored = params;
    mirrored.outputFile = dir.path("mirrored.tga");
    mirrored.realWidth = -params.realWidth;
    std::vector<unsigned char> plain = render(params, 2).bytes;
    std::vector<unsigned char> flipped = render(mirrored, 2).bytes;
    ASSERT_EQ(flipped.size(), plain.size());
    // Column c of the mirrored window looks along the ray of column 48 - c.
    for (int y = 0; y < 36; ++y) {
        // Starts at 1 because column 0 would pair with column 48, one past the last. Column 24 is
        // its own mirror image.
        for (int x = 1; x < 48; ++x) {
            ASSERT_EQ(pixel(flipped, 48, x, y), pixel(plain, 48, 48 - x, y)) << x << "," << y;
        }
    }
}

// An absolute difference is never below a negative tolerance and meets 0 only by exact equality,
// so the refinement needs an end of its own. If it had none, this test would hang rather than
// fail.
TEST(PixelTracer, RefinementEndsEvenWhenNoEstimateCanSatisfyTheTolerance) {
    TempDir dir;
    for (double quality : {0.0, -5.0}) {
        SceneParams params = smallScene(dir.path("quality.tga"), 16, 12);
        params.nearQuality = quality;
        Render image = render(params, 2);
        EXPECT_EQ(image.bytes.size(), 18u + 16 * 12 * 3) << quality;
        EXPECT_TRUE(render(params, kReference).bytes == image.bytes) << quality;
    }
}

TEST(PixelTracer, MissesBlendTheBackgroundFromTopToBottom) {
    TempDir dir;
    SceneParams params = smallScene(dir.path("sky.tga"), 4, 5);
    params.center = Vec3{40, 40, 0};  // nothing of the set in view
    std::vector<unsigned char> sky = render(params, kReference).bytes;
    for (int y = 0; y < 5; ++y) {
        // Dividing by the height, not by height - 1, means the bottom colour is never reached in
        // full: row 4 of 5 has t = 0.8 and still takes 0.2 of the top colour.
        double t = y / 5.0;
        float top = static_cast<float>(1 - t), bottom = static_cast<float>(t);
        const Color& a = params.backgroundTop;
        const Color& b = params.backgroundBottom;
        Color expected{top * a.r + bottom * b.r, top * a.g + bottom * b.g,
                       top * a.b + bottom * b.b};
        EXPECT_EQ(pixel(sky, 4, 3, y), bgr(expected)) << "row " << y;
    }
    EXPECT_EQ(pixel(sky, 4, 0, 0), bgr(params.backgroundTop));
}

TEST(PixelTracer, TheUnitBallFacingTheLightIsAmbientPlusDiffuse) {
    // With c = 0 the set is the unit ball; the light travels along the view axis.
    TempDir dir;
    SceneParams params = smallScene(dir.path("ball.tga"), 9, 9);
    params.juliaConstant = Quaternion{};
    params.yaw = params.pitch = 0;
    params.lightDirection = Vec3{0, 0, -1};
    params.nearSurface = 0.0005;
    std::vector<unsigned char> ball = render(params, kReference).bytes;
    const Color& a = params.ambient;
    const Color& k = params.diffuse;
    std::vector<unsigned char> centre = pixel(ball, 9, 4, 4);
    std::vector<unsigned char> lit = bgr(Color{a.r + k.r, a.g + k.g, a.b + k.b});
    // One level of slack, as the normal found at the centre pixel need only be close to the
    // light's axis for the diffuse factor to be nearly 1.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], lit[i], 1);
    EXPECT_EQ(pixel(ball, 9, 0, 0), bgr(params.backgroundTop)) << "the corner misses the ball";

    // A zero light vector makes the diffuse term exactly 0, so here the ambient colour is compared
    // without slack.
    params.lightDirection = Vec3{};
    std::vector<unsigned char> unlit = render(params, kReference).bytes;
    EXPECT_EQ(pixel(unlit, 9, 4, 4), bgr(a)) << "no light: ambient only";
}

TEST(PixelTracer, AStartBeyondTheBackLimitIsBackground) {
    TempDir dir;
    SceneParams params = smallScene(dir.path("carved.tga"), 48, 36);
    FakePlatform fake;
    Platform platform = fake.platform();
    RenderContext context;
    ASSERT_EQ(setupScene(params, context, platform), 1);
    // Starting from the band's own cells gives a vector of the size that restoreBand is to take
    // back.
    std::vector<float> cells = context.sweep->bandCells();
    std::fill(cells.begin(), cells.end(), -2.5f);  // every column carved to the back limit
    ASSERT_TRUE(context.sweep->restoreBand(0, cells));
    PixelTrace trace = tracePixel(context, *context.sweep, *context.screen, 24, 18, StopRequest());
    // A ray that starts at the limit takes no step, so it must not report a carve either.
    EXPECT_FALSE(trace.carved);
    // Row 18 of 36 gives t = 0.5, an even mix of both background colours. The floats are compared
    // exactly, so the weights are narrowed to float before the blend, as in the sky test above.
    double t = 18.0 / 36;
    const Color& a = params.backgroundTop;
    const Color& b = params.backgroundBottom;
    float top = static_cast<float>(1 - t), bottom = static_cast<float>(t);
    EXPECT_EQ(trace.colour.r, top * a.r + bottom * b.r);
    EXPECT_EQ(trace.colour.b, top * a.b + bottom * b.b);
}

}  // namespace
}  // namespace zantir
