/*
 * Checks when two renders count as the same image. Each test takes a small scene, changes its
 * settings or its texture file, and compares the optional 64-bit values that imageFingerprint
 * returns. Image settings and texture bytes must alter the value, while output names and the
 * resume switch must not. A texture that is switched on but cannot be read gives no value at all,
 * so the tests write that file before they ask for a fingerprint.
 */
#include "render/image_fingerprint.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// A parameter added to SceneParams and left out of the fingerprint would let a checkpoint of
// another image through: the record's size is the reminder to look.
TEST(ImageFingerprint, KnowsEveryParameter) {
    // sizeof counts padding as well as fields, so the number follows the type sizes of the
    // platform.
    EXPECT_EQ(sizeof(SceneParams), 416u)
        << "SceneParams changed: add the new field to imageFingerprint and to the table below";
}

TEST(ImageFingerprint, ChangesWithEveryValueThatShapesTheImage) {
    const SceneParams base = smallScene("out.tga");
    using Change = std::function<void(SceneParams&)>;
    // The steps are tiny on purpose: 1e-12 added to a double near 1 changes its bits, but would
    // vanish in a float, where neighbours lie about 1e-7 apart. Entries that assign a value need
    // one that smallScene does not already use.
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
        {"sliceNormal.r", [](SceneParams& p) { p.sliceNormal.r = 1e-12; }},
        {"sliceNormal.i", [](SceneParams& p) { p.sliceNormal.i = 1e-12; }},
        {"sliceNormal.j", [](SceneParams& p) { p.sliceNormal.j = 1e-12; }},
        {"sliceNormal.k", [](SceneParams& p) { p.sliceNormal.k = 2; }},
        {"sliceOffset", [](SceneParams& p) { p.sliceOffset = 1e-12; }},
    };
    TempDir dir;
    const std::string texture = dir.path("texture.tga");
    writeBytes(texture, {1, 2, 3});
    std::set<std::uint64_t> seen{*imageFingerprint(base)};
    for (const auto& [name, change] : changes) {
        // A fresh copy for every entry keeps the changes from adding up.
        SceneParams p = base;
        p.textureFile = texture;  // readable when textureFlag is set
        // Runs after the texture path is set, so that the textureFile entry can replace it.
        change(p);
        std::optional<std::uint64_t> value = imageFingerprint(p);
        ASSERT_TRUE(value.has_value()) << name;
        // insert reports false for a value already in the set, so entries must differ from one
        // another too. sliceNormal's r, i and j get the same 1e-12 in turn, which tells them apart
        // only if the field's position counts.
        EXPECT_TRUE(seen.insert(*value).second) << name << " leaves the fingerprint as it was";
    }
}

TEST(ImageFingerprint, IgnoresTheFileNamesAndTheResumeSwitch) {
    const SceneParams base = smallScene("out.tga");
    SceneParams p = base;
    p.outputFile = "elsewhere/other.tga";
    p.pngFile = "picture.png";
    // A resuming run sets this where the first run did not; if it counted, the run's own
    // checkpoint would look like another image's.
    p.continueFlag = 1;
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
    // Same name and same length, with only the last byte going from 9 to 8, so neither the path
    // nor the file size can give the edit away.
    writeBytes(p.textureFile, {0, 0, 2, 8});
    EXPECT_NE(imageFingerprint(p), before) << "an edited texture under the same name";
    std::filesystem::remove(p.textureFile);
    EXPECT_FALSE(imageFingerprint(p).has_value());
}

}  // namespace
}  // namespace zantir
