#include "animate/keyframe_path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/keyword_table.h"
#include "scene/parameter_writer.h"
#include "support/scenes.h"

namespace zantir {
namespace {

// Keys that differ in values of every kind of field.
std::vector<SceneParams> keys(int count) {
    std::vector<SceneParams> all;
    for (int k = 0; k < count; ++k) {
        SceneParams p = smallScene("out/spin.tga");
        p.yaw = 40.0 * k + 10;
        p.juliaConstant = Quaternion{-0.2 + 0.1 * k, 0.8 - 0.05 * k * k, 0.0, 0.01 * k};
        p.diffuse = Color{0.9f, 0.7f - 0.1f * k, 0.3f};
        p.lightDirection = Vec3{1, -1, -1.0 - k};
        p.maxIterations = static_cast<std::int16_t>(10 + 5 * k);
        p.sliceNormal = Quaternion{0, 0.5 * k, 0, 2};  // not of length 1: keys keep it as given
        p.sliceOffset = 0.25 * k;
        all.push_back(p);
    }
    return all;
}

// Bit for bit, as the parameter file of a frame would show it.
void expectSame(const SceneParams& a, const SceneParams& b) {
    EXPECT_EQ(parameterText(a).value_or("none"), parameterText(b).value_or("none"));
}

TEST(KeyframePath, FramesOnKeysAreTheKeysExactly) {
    struct Case {
        int keys;
        bool loop;
        bool linear;
        int frames;
    };
    const Case cases[] = {{2, false, false, 2}, {3, false, false, 9}, {4, false, true, 7},
                          {3, true, false, 6},  {2, true, true, 8},   {3, false, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.keys << " keys, loop " << c.loop << ", linear "
                                          << c.linear << ", " << c.frames << " frames");
        std::vector<SceneParams> k = keys(c.keys);
        KeyframePath path(k, KeyframePath::Options{c.loop, c.linear});
        int every = (c.loop ? c.frames : c.frames - 1) / path.segments();
        for (int key = 0; key < path.segments() + (c.loop ? 0 : 1); ++key) {
            expectSame(path.frame(key * every, c.frames), k[static_cast<std::size_t>(key)]);
        }
        if (!c.loop) expectSame(path.frame(c.frames - 1, c.frames), k.back());
        // keysAround names the key of a frame on it, and the two around any other.
        for (int frame = 0; frame < c.frames; ++frame) {
            const auto [before, after] = path.keysAround(frame, c.frames);
            const bool onKey = frame % every == 0;
            EXPECT_EQ(before, frame / every % c.keys) << frame;
            EXPECT_EQ(after, onKey ? before : (before + 1) % c.keys) << frame;
        }
    }
}

// A frame on a key names that key's entries in a refusal; one between keys names none, since
// its values stand in no file.
TEST(KeyframePath, OnlyFramesOnKeysKeepTheirEntries) {
    std::vector<SceneParams> k = keys(2);
    for (SceneParams& key : k) key.entries.assign(keywordTable().size(), 3);
    KeyframePath path(k, KeyframePath::Options{false, false});
    EXPECT_EQ(path.frame(0, 3).entries, k[0].entries);
    EXPECT_TRUE(path.frame(1, 3).entries.empty());
    EXPECT_EQ(path.frame(2, 3).entries, k[1].entries);
}

TEST(KeyframePath, LinearMidpointsAreExact) {
    std::vector<SceneParams> k = keys(2);
    SceneParams mid = KeyframePath(k, KeyframePath::Options{false, true}).frame(1, 3);
    EXPECT_EQ(mid.yaw, 30.0);
    EXPECT_EQ(mid.juliaConstant.r, (k[0].juliaConstant.r + k[1].juliaConstant.r) / 2);
    EXPECT_EQ(mid.juliaConstant.i, (k[0].juliaConstant.i + k[1].juliaConstant.i) / 2);
    EXPECT_EQ(mid.juliaConstant.k, 0.005);
    EXPECT_EQ(mid.diffuse.g, static_cast<float>((double(k[0].diffuse.g) + k[1].diffuse.g) / 2));
    EXPECT_EQ(mid.lightDirection.z, -1.5);
    EXPECT_EQ(mid.sliceOffset, 0.125);
    EXPECT_EQ(mid.maxIterations, 13) << "12.5 rounds away from zero";
    // The normal (0, 0.25, 0, 2), normalised.
    EXPECT_DOUBLE_EQ(mid.sliceNormal.i, 0.25 / std::sqrt(4.0625));
    EXPECT_DOUBLE_EQ(mid.sliceNormal.k, 2 / std::sqrt(4.0625));
    // Values equal in both keys stay exactly what they are, also where a weighted sum of
    // two copies would round: 0.1 · (2/3) + 0.1 · (1/3) is not 0.1.
    SceneParams third = KeyframePath(k, KeyframePath::Options{false, true}).frame(1, 4);
    EXPECT_EQ(third.realWidth, k[0].realWidth);
    EXPECT_EQ(third.nearSurface, k[0].nearSurface);
    EXPECT_EQ(third.ambient.r, k[0].ambient.r);
}

TEST(KeyframePath, TheSplineIsSmoothAndTheLoopCloses) {
    std::vector<SceneParams> k = keys(3);
    k[1].yaw = 10;  // a pause: the curve must not overshoot a stretch that stands still
    KeyframePath spline(k, KeyframePath::Options{});
    for (int f = 0; f <= 20; ++f) {
        double yaw = spline.frame(f, 41).yaw;
        EXPECT_EQ(yaw, 10.0) << "frame " << f << ": constant between equal keys";
    }
    // Along the second segment the yaw rises monotonically from 10 to 90.
    double last = 10;
    for (int f = 21; f <= 40; ++f) {
        double yaw = spline.frame(f, 41).yaw;
        EXPECT_GT(yaw, last) << "frame " << f;
        last = yaw;
    }
    EXPECT_EQ(last, 90.0);

    // A closed path: the frame after the last is the first again, and the frames on either
    // side of the first key mirror each other for keys placed symmetrically.
    std::vector<SceneParams> ring = keys(4);
    const double yaws[] = {0, 90, 180, 90};
    for (int i = 0; i < 4; ++i) ring[static_cast<std::size_t>(i)].yaw = yaws[i];
    KeyframePath loop(ring, KeyframePath::Options{true, false});
    EXPECT_NEAR(loop.frame(1, 16).yaw, loop.frame(15, 16).yaw, 1e-12);
    EXPECT_GT(loop.frame(1, 16).yaw, 0);
}

TEST(KeyframePath, KeysThatCannotBeAnimatedTogether) {
    SceneParams first = smallScene("a.tga");
    struct Case {
        const char* name;
        void (*change)(SceneParams&);
        const char* message;  // null: the key fits
    };
    const Case cases[] = {
        {"width", [](SceneParams& p) { p.width = 50; }, "XWIDTH_PIXELS is 50, not 48"},
        {"height", [](SceneParams& p) { p.height = 10; }, "YWIDTH_PIXELS is 10, not 36"},
        {"antialias", [](SceneParams& p) { p.antialias = 2; }, "ANTIALIAS is 2, not 1"},
        {"texture",
         [](SceneParams& p) {
             p.textureFlag = 1;
             p.textureFile = "t.tga";
         },
         "SPHERICAL_TGAMAP must name the same texture"},
        {"view form", [](SceneParams& p) { p.viewFlags = 1; }, "the view window must be given"},
        {"iterations", [](SceneParams& p) { p.maxIterations = 99; }, nullptr},
        {"output", [](SceneParams& p) { p.outputFile = "other.tga"; }, nullptr},
    };
    for (const Case& c : cases) {
        SceneParams key = first;
        c.change(key);
        std::string mismatch = mismatchOf(key, first);
        if (c.message == nullptr) {
            EXPECT_EQ(mismatch, "") << c.name;
        } else {
            EXPECT_NE(mismatch.find(c.message), std::string::npos) << c.name << ": " << mismatch;
        }
    }
}

}  // namespace
}  // namespace zantir
