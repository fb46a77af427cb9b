/*
 * Checks that the digests of a scene name the keywords that shape its image, and that comparing
 * two digest lists reports just the ones that moved. Scenes are varied from one small base, turned
 * into digests and compared by name. With a texture in use its bytes count too, and if it cannot
 * be read there are no digests.
 */
#include "resume/keyword_digests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scene/keyword_table.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Both scenes must have digests, since the results are dereferenced unchecked.
std::vector<std::string> changesOf(const SceneParams& before, const SceneParams& now) {
    return changedKeywords(*keywordDigests(before), *keywordDigests(now));
}

TEST(KeywordDigests, NameEveryKeywordThatShapesTheImageAndNoOther) {
    const SceneParams base = smallScene("out.tga");
    const KeywordDigests digests = *keywordDigests(base);
    std::vector<std::string> names;
    for (const KeywordDigest& d : digests) names.push_back(d.keyword);
    std::vector<std::string> expected;
    // The expected names follow the table's own order, so moving a table entry moves its digest
    // too. A keyword added to the table is expected here unless its name is one of these
    // exceptions.
    for (const Keyword& k : keywordTable()) {
        if (k.name != "OUTPUT_TGAFILE" && k.name != "OUTPUT_PNGFILE" && k.name != "END") {
            expected.emplace_back(k.name);
        }
    }
    EXPECT_EQ(names, expected);

    using Change = std::function<void(SceneParams&)>;
    const std::vector<std::pair<std::vector<std::string>, Change>> cases = {
        {{}, [](SceneParams& p) { p.outputFile = "other.tga"; }},
        {{}, [](SceneParams& p) { p.pngFile = "other.png"; }},
        {{}, [](SceneParams& p) { p.continueFlag = 1; }},
        {{"XWIDTH_PIXELS"}, [](SceneParams& p) { p.width += 1; }},
        {{"QUAT_CONSTANT"}, [](SceneParams& p) { p.juliaConstant.k = 1e-12; }},
        {{"COLOR_AMBIENT", "LIGHT_DIRECTION"},
         [](SceneParams& p) {
             p.ambient.b += 1e-6f;
             p.lightDirection.x = 2;
         }},
        // The window given by its corners as well: every keyword of the view flag changes.
        {{"TOPRIGHT_CORNER", "BOTTOMLEFT_CORNER", "CENTER_POSITION", "XWIDTH_REAL", "YWIDTH_REAL"},
         [](SceneParams& p) { p.viewFlags |= 1; }},
        {{"ANTIALIAS"}, [](SceneParams& p) { p.antialias = 3; }},
    };
    // Each case starts again from the base, and an empty list means the change must go unnoticed.
    for (const auto& [changed, change] : cases) {
        SceneParams p = base;
        change(p);
        EXPECT_EQ(changesOf(base, p), changed);
    }
}

TEST(KeywordDigests, FollowTheTexturesBytes) {
    TempDir dir;
    SceneParams p = smallScene("out.tga");
    p.textureFile = dir.path("map.tga");
    p.textureFlag = 1;
    writeBytes(p.textureFile, {1, 2, 3});
    const KeywordDigests before = *keywordDigests(p);
    // The path and the flag stay the same; only the last byte changes, from 3 to 4.
    writeBytes(p.textureFile, {1, 2, 4});
    EXPECT_EQ(changedKeywords(before, *keywordDigests(p)),
              std::vector<std::string>{"SPHERICAL_TGAMAP"});
    std::filesystem::remove(p.textureFile);
    EXPECT_FALSE(keywordDigests(p)) << "an unreadable texture gives no digests";
}

}  // namespace
}  // namespace zantir
