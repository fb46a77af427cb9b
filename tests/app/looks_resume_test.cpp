// Orbit colour, sky light, fog, gamma and the perspective camera across an interruption: a render
// stopped part way and resumed ends with the bytes of an uninterrupted one.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/run_sequence.h"
#include "support/fake_platform.h"
#include "support/scenes.h"
#include "support/stopped_render.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

TEST(LooksResume, AStoppedRenderResumesToTheUninterruptedBytes) {
    const std::vector<std::pair<const char*, std::function<void(SceneParams&)>>> cases = {
        {"orbit trap, 2 x 2 rays",
         [](SceneParams& p) {
             p.orbitColoring = Real2{1, 0.8};
             p.antialias = 2;
         }},
        {"escape count",
         [](SceneParams& p) {
             p.orbitColoring = Real2{2, 1};
         }},
        {"sky light and occlusion",
         [](SceneParams& p) {
             p.skyLight = Quaternion{0.7, 0.6, 0.7, 1};
             p.occlusion = Real2{4, 2};
         }},
        {"perspective, 2 x 2 rays",
         [](SceneParams& p) {
             p.perspective = 50;
             p.antialias = 2;
         }},
        {"depth of field, 3 x 3 rays",
         [](SceneParams& p) {
             p.perspective = 35;
             p.depthOfField = Real2{0.08, 4.5};
             p.antialias = 3;
         }},
        {"fog and gamma, 16-bit PNG",
         [](SceneParams& p) {
             p.fog = Quaternion{0.25, 0.8, 0.8, 0.9};
             p.gamma = 2.2;
             p.pngBits = 16;
         }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.first);
        const auto& change = entry.second;
        TempDir whole, stopped;
        auto sceneIn = [&](const TempDir& dir) {
            SceneParams p = smallScene(dir.path("image.tga"), 40, 30);
            p.pngFile = dir.path("image.png");
            change(p);
            return p;
        };
        const SceneParams reference = sceneIn(whole);
        ASSERT_EQ(runWhole(reference), 0);
        SceneParams p = sceneIn(stopped);
        renderUntil(p, 11);
        p.continueFlag = true;
        ASSERT_EQ(runWhole(p), 0);
        EXPECT_TRUE(readBytes(p.outputFile) == readBytes(reference.outputFile));
        EXPECT_TRUE(readBytes(p.pngFile) == readBytes(reference.pngFile));
    }
}

}  // namespace
}  // namespace zantir
