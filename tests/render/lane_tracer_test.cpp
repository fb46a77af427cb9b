/*
 * Holds the vector tracer to the results of the scalar one. The first test renders each scene with
 * scalar estimates, keeps those bytes as the reference, then repeats the render over instruction
 * sets, thread counts and block sizes and expects identical files. The second calls traceLanes
 * directly with a stop request already raised and looks at which rays give up. The choice of
 * estimator is shared state outside the render calls, so the scalar guard must be gone before a
 * vector run starts. Both tests are skipped where batches are one lane wide.
 */
#include "render/lane_tracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "fractal/vector_estimate.h"
#include "render/band_memory.h"
#include "render/column_queue.h"
#include "setup/scene_setup.h"
#include "support/each_vector_target.h"
#include "support/render_scene.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Restores the machine's widest estimator when a test ends, however it ends.
struct ScalarEstimates {
    explicit ScalarEstimates(bool scalar) { forceScalarEstimates(scalar); }
    // Switches scalar mode off rather than back to its earlier setting, so guards must not be
    // nested: the inner one would end scalar mode for the outer.
    ~ScalarEstimates() { forceScalarEstimates(false); }
};

struct Scene {
    const char* name;
    SceneParams params;
    // The small band scene alone sets its own values for this and blockLines.
    std::uint64_t freeBytes = kPlenty;
    int blockLines = 0;
};

// Renders of a scene overwrite one output file, which works because each result is read into
// memory before the next render begins.
std::vector<Scene> scenes(const TempDir& dir) {
    std::vector<Scene> list;
    list.push_back({"hits and misses", smallScene(dir.path("plain.tga"))});
    SceneParams textured = smallScene(dir.path("texture.tga"));
    textured.textureFlag = 1;
    textured.textureFile = ZANTIR_SOURCE_DIR "/examples/marble.tga";
    list.push_back({"texture", textured});
    SceneParams zoomed = smallScene(dir.path("zoom.tga"));
    zoomed.realWidth = 0.08;
    zoomed.realHeight = 0.06;
    zoomed.center = Vec3{0.3, 0.2, 0};
    // Shrinks along with the view: 0.0004 is 1/200 of the 0.08 width, so the surface tolerance
    // stays small against the visible detail.
    zoomed.nearSurface = 0.0004;
    list.push_back({"zoom", zoomed});
    SceneParams mirrored = smallScene(dir.path("mirrored.tga"));
    // A negative width reverses the horizontal step, so x falls from one column to the next.
    mirrored.realWidth = -mirrored.realWidth;
    list.push_back({"mirrored", mirrored});
    // Long limits inside a set with an attracting interior: derivatives leave the range of a
    // double and the estimates are mended.
    for (int limit : {800, 3000}) {
        SceneParams deep = smallScene(dir.path("deep.tga"), 24, 18);
        deep.juliaConstant = Quaternion{-1, 0.2, 0, 0};
        // Both limits fit the 16-bit field, which ends at 32767.
        deep.maxIterations = static_cast<std::int16_t>(limit);
        list.push_back({"long limit", deep});
    }
    SceneParams coarse = smallScene(dir.path("limit2.tga"), 24, 18);
    coarse.maxIterations = 2;
    // Coarse enough to keep this scene short; the stop request test pairs the same limit of 2 with
    // 1e-9 to get very slow rays.
    coarse.nearSurface = 0.05;
    list.push_back({"limit 2", coarse});
    SceneParams aa = smallScene(dir.path("aa.tga"), 24, 18);
    aa.antialias = 3;
    list.push_back({"antialiased", aa});
    // Highlights, soft shadows and occlusion estimate more points from the shading.
    SceneParams lit = smallScene(dir.path("lit.tga"), 24, 18);
    lit.specular = {0.6, 20};
    lit.shadows = 4;
    lit.occlusion = {5, 0.8};
    list.push_back({"lit", lit});
    // The memory budget is worked out for 3 threads, yet the test also runs this scene with 1, 2
    // and 8 under it, and the bytes must not change.
    list.push_back(
        {"small band", smallScene(dir.path("band.tga")), runMemoryBytes(48, 1, 36, 3), 2});
    // The camera's rays, each through its own fog, with a lens and several rays per pixel, and
    // through a tilted slice.
    SceneParams perspective = smallScene(dir.path("perspective.tga"), 24, 18);
    perspective.perspective = 55;
    perspective.fog = Quaternion{0.2, 0.5, 0.5, 0.6};
    list.push_back({"perspective", perspective});
    SceneParams lens = perspective;
    // The copy brings the perspective scene's output path along with its fog and camera, so the
    // path has to be replaced.
    lens.outputFile = dir.path("lens.tga");
    lens.depthOfField = Real2{0.1, 4};
    lens.antialias = 2;
    lens.shadows = 2;
    list.push_back({"perspective, lens, 2 x 2 rays", lens});
    SceneParams slice = perspective;
    slice.outputFile = dir.path("perspective_slice.tga");
    slice.sliceNormal = Quaternion{0.5, -0.2, 0.3, 1};
    slice.sliceOffset = -0.2;
    list.push_back({"perspective slice", slice});
    return list;
}

TEST(LaneTracer, RendersTheBytesOfTheScalarPath) {
    // At width 1 there is no vector result to compare, and the vectorBatches check below could not
    // hold.
    if (batchWidth() == 1) GTEST_SKIP() << "no vector unit in this build or machine";
    TempDir dir;
    for (const Scene& scene : scenes(dir)) {
        SCOPED_TRACE(scene.name);
        std::vector<unsigned char> reference;
        {
            // Lives only in this inner block. If it lasted longer, the later renders would compare
            // the scalar path with itself.
            ScalarEstimates scalar(true);
            reference = renderScene(scene.params, kReference, scene.freeBytes).bytes;
            // 18 bytes is the TGA header alone; without pixels behind it, a match would prove
            // nothing.
            ASSERT_GT(reference.size(), 18u);
            EXPECT_TRUE(renderScene(scene.params, 3, scene.freeBytes, scene.blockLines).bytes ==
                        reference)
                << "scalar, 3 threads";
        }
        // Every instruction set with 3 threads; the widest with every thread count.
        forEachVectorTarget([&] {
            EXPECT_TRUE(renderScene(scene.params, 3, scene.freeBytes, scene.blockLines).bytes ==
                        reference);
        });
        for (int threads : {1, 2, 3, 8}) {
            // New for each thread count, so batches counted in an earlier run cannot satisfy the
            // check below.
            BatchCounts counts;
            FakePlatform fake;
            fake.memory.freeBytes = scene.freeBytes;
            Platform platform = fake.platform();
            RenderContext context;
            ASSERT_EQ(setupScene(scene.params, context, platform), 1);
            RenderOptions options;
            options.threads = threads;
            options.maxBlockLines = scene.blockLines;
            options.estimateCounts = &counts;
            renderImage(context, fake.console, options);
            // The file is read back next, so it must be closed first for all its bytes to be
            // there.
            ASSERT_TRUE(context.output->close());
            EXPECT_TRUE(readBytes(scene.params.outputFile) == reference) << threads << " threads";
            // Equal bytes would also come from a quiet fall back to scalar estimates; this shows
            // that vector batches really ran.
            EXPECT_GT(counts.vectorBatches, 0u) << threads << " threads";
        }
    }
}

TEST(LaneTracer, ASlowRayGivesUpOnAStopRequestAndQuickOnesDoNot) {
    if (batchWidth() == 1) GTEST_SKIP() << "no vector unit in this build or machine";
    TempDir dir;
    // Already raised before tracing starts, so the outcome depends on the length of the rays and
    // not on timing.
    std::atomic<int> raised{1};
    const StopRequest stop(raised);
    struct Case {
        const char* name;
        SceneParams params;
        bool finishes;
    };
    SceneParams slow = smallScene(dir.path("slow.tga"), 8, 6);
    // The estimate is 0 within a radius of about 100: the back-off takes a million tiny steps.
    slow.maxIterations = 2;
    slow.nearSurface = 1e-9;
    const SceneParams quick = smallScene(dir.path("quick.tga"), 8, 6);
    SceneParams quickCamera = quick;
    quickCamera.perspective = 55;
    SceneParams slowCamera = slow;
    slowCamera.perspective = 55;
    const Case cases[] = {{"quick rays", quick, true},
                          {"slow rays", slow, false},
                          {"quick camera rays", quickCamera, true},
                          {"slow camera rays", slowCamera, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        Platform platform = fake.platform();
        RenderContext context;
        ASSERT_EQ(setupScene(c.params, context, platform), 1);
        std::vector<Color> rays(8 * 6);
        BatchCounts counts;
        ColumnQueue columns(0, 8);
        const ChunkTrace trace = traceLanes(context, *context.sweep, context.gridMapping(), columns,
                                            RayBlock{0, 6, rays.data(), 8, 0}, stop, counts);
        EXPECT_EQ(trace.stopped, !c.finishes);
    }
}

}  // namespace
}  // namespace zantir
