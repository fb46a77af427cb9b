/*
 * Checks the single number that stands for a scene's image and the per-keyword digests that tell
 * which settings differ between two scenes. The tests start from a small scene, alter a copy and
 * compare results, with the keyword table's ranks deciding what has to count. The fingerprint
 * answers whether two scenes give the same image; comparing two digest lists answers which
 * keywords moved. Both take in the bytes of a texture in use, so both come back empty when that
 * file cannot be read, and both leave out output names and the resume switch.
 */
#include "resume/image_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "scene/keyword_table.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Every keyword the table marks as shaping the image moves the fingerprint; the others leave it.
TEST(ImageFingerprint, FollowsTheKeywordTable) {
    TempDir dir;
    SceneParams base = smallScene("out.tga");
    base.textureFile = dir.path("texture.tga");
    writeBytes(base.textureFile, {1, 2, 3});
    // The same bytes as the first texture, so when the name is swapped below, a moved fingerprint
    // comes from the name and not from the content.
    writeBytes(dir.path("other.tga"), {1, 2, 3});
    const std::optional<std::uint64_t> before = imageFingerprint(base);
    ASSERT_TRUE(before.has_value());
    for (const Keyword& k : keywordTable()) {
        if (endsFile(k)) continue;
        SceneParams p = base;
        if (takesName(k)) {
            // The field is a variant, and std::get throws if it holds another kind of member, so
            // takesName has to be asked first.
            p.*std::get<std::string SceneParams::*>(k.field) = dir.path("other.tga");
        } else {
            FieldNumbers n = fieldNumbers(k, p);
            // Adding a whole 1 moves a value of 0, which scaling would leave alone, and is not
            // lost when the number goes back into an integer field.
            for (double& v : n.value) v = v + 1;
            setFieldNumbers(k, p, n.value);
        }
        // The expectation runs both ways: a rank above 0 must move the value, and any other rank
        // must leave it equal to the one taken before.
        EXPECT_EQ(imageFingerprint(p) != before, k.fingerprintRank > 0) << k.name;
    }
}

// Stored checkpoints carry the fingerprint of the scene they were made from: the same scene
// must keep the same value for as long as the version stays. (A new version changes them all.)
TEST(ImageFingerprint, StaysWhatStoredCheckpointsHold) {
    struct Case {
        const char* what;
        // A plain function pointer, so a case can use only a lambda without captures.
        void (*change)(SceneParams&);
        std::uint64_t value;
    };
    // The expected values are frozen results, not derived ones. The first row changes nothing and
    // so pins the plain small scene. A mismatch in every row points to something all scenes share,
    // while one in a single row points to the values that row sets.
    const Case cases[] = {
        {"small scene", [](SceneParams&) {}, 0x08ab236f986232e2},
        {"a texture name, not used", [](SceneParams& p) { p.textureFile = "maps/wood.tga"; },
         0x4e1a78b98265fccf},
        {"corner form, antialiased",
         [](SceneParams& p) {
             p.viewFlags = 1;
             // The corners span 3.2 by 2.4 and also differ in depth, 0.5 against -0.25, so swapped
             // corners or mixed-up components would give another number.
             p.topRight = Vec3{1.6, 1.2, 0.5};
             p.bottomLeft = Vec3{-1.6, -1.2, -0.25};
             p.antialias = 3;
         },
         0x96fefd82c1bb19b4},
        {"every value changed",
         [](SceneParams& p) {
             p.width = 640;
             p.height = 480;
             p.center = Vec3{0.1, -0.2, 0.3};
             p.realWidth = 1e-3;
             p.realHeight = -7.5;
             p.juliaConstant = Quaternion{-0.745, 0.113, 0.05, -0.01};
             p.nearSurface = 1e-5;
             p.nearQuality = 12.5;
             p.maxIterations = 200;
             // 0.25, 0.5, 0.75 and 0.125 are exact in binary, so rounding of the colour literals
             // plays no part in the pinned value.
             p.ambient = Color{0.25f, 0.5f, 0.75f};
             p.diffuse = Color{1, 0.125f, 0};
             p.backgroundTop = Color{0, 0, 1};
             p.backgroundBottom = Color{1, 1, 0};
             p.backgroundFlags = 2;
             p.lightDirection = Vec3{-1, 2, -3};
             p.yaw = -45;
             p.pitch = 90;
             p.roll = 1e-9;
         },
         0x16d10d38b79c6959},
    };
    for (const Case& c : cases) {
        // A fresh scene for each row keeps one row's changes out of the next row's value.
        SceneParams p = smallScene("out.tga");
        c.change(p);
        EXPECT_EQ(imageFingerprint(p), std::optional<std::uint64_t>(c.value))
            << c.what << ": " << std::hex << *imageFingerprint(p);
    }
}

// All results go into one set, so the rows must differ from each other as well as from the plain
// scene. Antialias 2, shadows 2 and occlusion strength 2 carry the same number in different fields
// and still have to give three fingerprints.
TEST(ImageFingerprint, ChangesWithEveryValueThatShapesTheImage) {
    const SceneParams base = smallScene("out.tga");
    using Change = std::function<void(SceneParams&)>;
    // The steps are tiny on purpose. Doubles near 1 lie about 2.2e-16 apart, so adding 1e-12
    // changes the stored bits, though a value rounded to a few digits before hashing would hide
    // it.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"width", [](SceneParams& p) { p.width += 1; }},
        {"height", [](SceneParams& p) { p.height += 1; }},
        {"topRight", [](SceneParams& p) { p.topRight.x = 1e-9; }},
        {"bottomLeft", [](SceneParams& p) { p.bottomLeft.y = 1e-9; }},
        {"center", [](SceneParams& p) { p.center.z = 1e-9; }},
        {"realWidth", [](SceneParams& p) { p.realWidth += 1e-12; }},
        {"realHeight", [](SceneParams& p) { p.realHeight += 1e-12; }},
        {"viewFlags", [](SceneParams& p) { p.viewFlags = 1; }},
        {"juliaConstant.r", [](SceneParams& p) { p.juliaConstant.r += 1e-12; }},
        {"juliaConstant.i", [](SceneParams& p) { p.juliaConstant.i += 1e-12; }},
        {"juliaConstant.j", [](SceneParams& p) { p.juliaConstant.j = 1e-12; }},
        {"juliaConstant.k", [](SceneParams& p) { p.juliaConstant.k = 1e-12; }},
        {"nearSurface", [](SceneParams& p) { p.nearSurface *= 2; }},
        {"nearQuality", [](SceneParams& p) { p.nearQuality += 1; }},
        {"maxIterations", [](SceneParams& p) { p.maxIterations += 1; }},
        {"ambient", [](SceneParams& p) { p.ambient.b += 0.001f; }},
        {"diffuse", [](SceneParams& p) { p.diffuse.r += 0.001f; }},
        {"textureFile", [](SceneParams& p) { p.textureFile = "other.tga"; }},
        {"textureFlag", [](SceneParams& p) { p.textureFlag = 1; }},
        {"backgroundTop", [](SceneParams& p) { p.backgroundTop.g += 0.001f; }},
        {"backgroundBottom", [](SceneParams& p) { p.backgroundBottom.r += 0.001f; }},
        {"backgroundFlags", [](SceneParams& p) { p.backgroundFlags = 0; }},
        {"lightDirection", [](SceneParams& p) { p.lightDirection.z += 1e-12; }},
        {"yaw", [](SceneParams& p) { p.yaw += 1e-9; }},
        {"pitch", [](SceneParams& p) { p.pitch += 1e-9; }},
        {"roll", [](SceneParams& p) { p.roll = -0.0; }},  // same value, other bits: kept apart
        {"antialias", [](SceneParams& p) { p.antialias = 2; }},
        {"specular k", [](SceneParams& p) { p.specular[0] = 0.5; }},
        {"specular exponent", [](SceneParams& p) { p.specular[1] = 2; }},
        {"specularColor", [](SceneParams& p) { p.specularColor.g += 0.001f; }},
        {"shadows", [](SceneParams& p) { p.shadows = 1; }},
        {"occlusion samples", [](SceneParams& p) { p.occlusion[0] = 4; }},
        {"occlusion strength", [](SceneParams& p) { p.occlusion[1] = 1; }},
        {"pngBits", [](SceneParams& p) { p.pngBits = 16; }},
        // The later keywords are told apart by their rank, not only by their values.
        {"shadows 2", [](SceneParams& p) { p.shadows = 2; }},
        {"occlusion strength 2", [](SceneParams& p) { p.occlusion[1] = 2; }},
    };
    TempDir dir;
    const std::string texture = dir.path("texture.tga");
    writeBytes(texture, {1, 2, 3});
    std::set<std::uint64_t> seen{*imageFingerprint(base)};
    for (const auto& [name, change] : changes) {
        SceneParams p = base;
        // Set before the change runs, so that the textureFile row can still replace it. That row
        // names a file nobody wrote, which does no harm while the texture is not in use.
        p.textureFile = texture;  // readable when textureFlag is set
        change(p);
        std::optional<std::uint64_t> value = imageFingerprint(p);
        // Stops the test here when there is no value, because the next line dereferences it.
        ASSERT_TRUE(value.has_value()) << name;
        EXPECT_TRUE(seen.insert(*value).second) << name << " leaves the fingerprint as it was";
    }
}

// A resumed run may differ from the one that made the checkpoint in just these fields. If
// continueFlag counted, switching it on to resume would already make the scene look like another
// one.
TEST(ImageFingerprint, IgnoresTheFileNamesAndTheResumeSwitch) {
    const SceneParams base = smallScene("out.tga");
    SceneParams p = base;
    p.outputFile = "elsewhere/other.tga";
    p.pngFile = "picture.png";
    p.parameterFile = "scene.par";
    p.continueFlag = true;
    EXPECT_EQ(imageFingerprint(p), imageFingerprint(base));
}

TEST(ImageFingerprint, FollowsTheTextureFilesBytes) {
    TempDir dir;
    SceneParams p = smallScene("out.tga");
    p.textureFlag = 1;
    p.textureFile = dir.path("texture.tga");
    writeBytes(p.textureFile, {0, 0, 2, 9});
    std::optional<std::uint64_t> before = imageFingerprint(p);
    ASSERT_TRUE(before.has_value());
    // Same name and same length, only the last byte goes from 9 to 8, so neither the path nor the
    // file size could give the edit away.
    writeBytes(p.textureFile, {0, 0, 2, 8});
    EXPECT_NE(imageFingerprint(p), before) << "an edited texture under the same name";
    std::filesystem::remove(p.textureFile);
    // A missing texture gives no fingerprint at all, rather than one computed without the texture.
    EXPECT_FALSE(imageFingerprint(p).has_value());
}

// Dereferences both results, so it suits only scenes whose digests exist: the texture is either
// not in use or readable.
std::vector<std::string> changesOf(const SceneParams& before, const SceneParams& now) {
    return changedKeywords(*keywordDigests(before), *keywordDigests(now));
}

TEST(KeywordDigests, NameEveryKeywordThatShapesTheImageAndNoOther) {
    const SceneParams base = smallScene("out.tga");
    std::vector<std::string> names;
    const KeywordDigests digests = *keywordDigests(base);
    for (const KeywordDigest& d : digests) names.push_back(d.keyword);
    std::vector<const Keyword*> shaping;
    for (const Keyword& k : keywordTable()) {
        if (k.fingerprintRank > 0) shaping.push_back(&k);
    }
    // Digests come in rank order, not table order. std::sort does not keep the order of equal
    // elements, so the ranks above 0 have to be distinct for this list to be definite.
    std::sort(shaping.begin(), shaping.end(), [](const Keyword* a, const Keyword* b) {
        return a->fingerprintRank < b->fingerprintRank;
    });
    std::vector<std::string> expected, viewKeywords;
    for (const Keyword* k : shaping) {
        expected.emplace_back(k->name);
        // Collected from the table in rank order, so a new keyword tied to the view flag joins the
        // expectation below by itself.
        if (k->flagEffect.flag == &SceneParams::viewFlags) viewKeywords.emplace_back(k->name);
    }
    EXPECT_EQ(names, expected);

    using Change = std::function<void(SceneParams&)>;
    const std::vector<std::pair<std::vector<std::string>, Change>> cases = {
        {{}, [](SceneParams& p) { p.outputFile = "other.tga"; }},
        {{}, [](SceneParams& p) { p.pngFile = "other.png"; }},
        {{}, [](SceneParams& p) { p.parameterFile = "other.par"; }},
        {{}, [](SceneParams& p) { p.continueFlag = true; }},
        {{"XWIDTH_PIXELS"}, [](SceneParams& p) { p.width += 1; }},
        {{"QUAT_CONSTANT"}, [](SceneParams& p) { p.juliaConstant.k = 1e-12; }},
        {{"COLOR_AMBIENT", "LIGHT_DIRECTION"},
         [](SceneParams& p) {
             p.ambient.b += 1e-6f;
             p.lightDirection.x = 2;
         }},
        // The window given by its corners as well: every keyword of the view flag changes.
        {viewKeywords, [](SceneParams& p) { p.viewFlags |= 1; }},
        {{"ANTIALIAS"}, [](SceneParams& p) { p.antialias = 3; }},
    };
    for (const auto& [changed, change] : cases) {
        SceneParams p = base;
        change(p);
        // Compares order as well as content: the ambient colour and light direction must be
        // reported in the order of the digest list, whichever was changed first.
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
    writeBytes(p.textureFile, {1, 2, 4});
    // Only the third byte differs, 3 against 4, and the change is put down to the keyword that
    // names the texture.
    EXPECT_EQ(changedKeywords(before, *keywordDigests(p)),
              std::vector<std::string>{"SPHERICAL_TGAMAP"});
    std::filesystem::remove(p.textureFile);
    EXPECT_FALSE(keywordDigests(p)) << "an unreadable texture gives no digests";
}

// B has digest 2 on both sides and is not reported. C exists only in the second list and A only in
// the first; the result is C, A, because the second list's names come first and the ones it lacks
// follow.
TEST(KeywordDigests, AKeywordOnlyOneListHasCountsAsChanged) {
    const KeywordDigests before = {{"A", 1}, {"B", 2}};
    const KeywordDigests now = {{"B", 2}, {"C", 3}};
    EXPECT_EQ(changedKeywords(before, now), (std::vector<std::string>{"C", "A"}));
    EXPECT_TRUE(changedKeywords(now, now).empty());
}

}  // namespace
}  // namespace zantir
