// Highlights, shadows, occlusion and the 16-bit PNG across an interruption: a render stopped
// part way and resumed ends with the TGA and the PNG of an uninterrupted one, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "image/deep_lines.h"
#include "platform/break_key.h"
#include "platform/file_handle.h"
#include "render/render_image.h"
#include "resume/checkpoint_keeper.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/png_samples.h"
#include "support/scenes.h"
#include "support/stopped_render.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;

struct LitCase {
    const char* what;
    Real2 specular;
    double shadows;
    Real2 occlusion;
    int pngBits;
    int antialias;
};

const LitCase kCases[] = {
    {"highlight", {0.8, 20}, 0, {}, 8, 1},
    {"soft shadows, 16-bit PNG", {0.5, 9}, 5, {}, 16, 1},
    {"occlusion, 16-bit PNG, 2 x 2 rays", {}, 0, {6, 1.5}, 16, 2},
    {"hard shadows", {}, 1, {}, 8, 2},
};

SceneParams sceneOf(const LitCase& c, const TempDir& dir) {
    SceneParams p = smallScene(dir.path("image.tga"), kWidth, kHeight);
    p.pngFile = dir.path("image.png");
    p.specular = c.specular;
    p.shadows = c.shadows;
    p.occlusion = c.occlusion;
    p.pngBits = static_cast<std::int16_t>(c.pngBits);
    p.antialias = static_cast<std::int16_t>(c.antialias);
    return p;
}

TEST(LitResume, AStoppedRenderResumesToTheUninterruptedTgaAndPng) {
    for (const LitCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir whole, stopped;
        const SceneParams reference = sceneOf(c, whole);
        ASSERT_EQ(runWhole(reference), 0);
        const std::vector<unsigned char> tga = readBytes(reference.outputFile);
        const std::vector<unsigned char> png = readBytes(reference.pngFile);

        SceneParams p = sceneOf(c, stopped);
        renderUntil(p, 11);
        p.continueFlag = true;
        ASSERT_EQ(runWhole(p), 0);
        EXPECT_TRUE(readBytes(p.outputFile) == tga);
        EXPECT_TRUE(readBytes(p.pngFile) == png);
    }
}

TEST(LitResume, SixteenBitLinesBehindTheTgaAreRenderedAgain) {
    // The 16-bit file lost, cut short, left from another image or damaged: the resume renders
    // the image again, and the TGA and the PNG are still the uninterrupted ones.
    const LitCase& c = kCases[1];
    TempDir whole;
    const SceneParams reference = sceneOf(c, whole);
    ASSERT_EQ(runWhole(reference), 0);
    const std::vector<unsigned char> png = readBytes(reference.pngFile);
    const std::vector<unsigned char> tga = readBytes(reference.outputFile);
    const std::size_t deepLine = kWidth * 6;
    // The whole 16-bit file of an earlier image of the same size (another colour), as a render
    // of this one to the same TGA without a 16-bit PNG leaves it.
    TempDir earlier;
    SceneParams other = sceneOf(c, earlier);
    other.diffuse = Color{0.2f, 0.9f, 0.4f};
    ASSERT_EQ(runWhole(other), 0);
    const std::vector<unsigned char> earlierLines = readBytes(DeepLines::pathFor(other.outputFile));
    struct Spoil {
        const char* what;
        int stopAt;  // 0: the whole image first
        std::size_t keepBytes;
        bool otherHeader;
        bool earlierImage = false;  // the lines are those of the earlier image
        std::size_t damaged = 0;    // bytes overwritten from the fourth line on
    };
    const Spoil spoils[] = {
        {"missing", 11, 0, false},
        {"four lines and a bit", 11, DeepLines::kHeaderBytes + 4 * deepLine + 7, false},
        {"another image's", 11, DeepLines::kHeaderBytes + 20 * deepLine, true},
        {"cut short under a finished TGA", 0, DeepLines::kHeaderBytes + 17 * deepLine, false},
        {"an earlier image's of the same size", 11, earlierLines.size(), false, true},
        {"600 damaged bytes under a finished TGA", 0, earlierLines.size(), false, false, 600},
    };
    for (const Spoil& s : spoils) {
        SCOPED_TRACE(s.what);
        TempDir dir;
        SceneParams p = sceneOf(c, dir);
        if (s.stopAt > 0) {
            renderUntil(p, s.stopAt);
        } else {
            ASSERT_EQ(runWhole(p), 0);
        }
        const std::string deep = DeepLines::pathFor(p.outputFile);
        std::vector<unsigned char> bytes = s.earlierImage ? earlierLines : readBytes(deep);
        bytes.resize(s.keepBytes);
        if (s.otherHeader) bytes[10] ^= 1;
        for (std::size_t i = 0; i < s.damaged; ++i) {
            bytes[DeepLines::kHeaderBytes + 3 * deepLine + i] ^=
                static_cast<unsigned char>(i | 0x81);
        }
        writeBytes(deep, bytes);
        std::filesystem::remove(p.pngFile);
        p.continueFlag = true;
        ASSERT_EQ(runWhole(p), 0);
        EXPECT_TRUE(readBytes(p.outputFile) == tga);
        EXPECT_TRUE(readBytes(p.pngFile) == png);
    }
}

TEST(LitResume, TheSixteenBitPngAgreesWithTheTgaInItsTopEightBits) {
    TempDir dir;
    SceneParams p = sceneOf(kCases[2], dir);
    ASSERT_EQ(runWhole(p), 0);
    const std::vector<unsigned char> tga = readBytes(p.outputFile);
    const PngSamples png = readPngSamples(p.pngFile);
    ASSERT_EQ(png.bits, 16);
    ASSERT_EQ(png.bytes.size(), (tga.size() - 18) * 2);
    int finer = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth) * kHeight; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int byte = tga[18 + i * 3 + (2 - c)];  // the TGA holds blue, green, red
            const int high = png.bytes[(i * 3 + c) * 2];
            const int low = png.bytes[(i * 3 + c) * 2 + 1];
            ASSERT_LE(std::abs(high - byte), 1) << "pixel " << i << " channel " << c;
            finer += low != high;  // a sample that 8 bits would have stored as high * 257
        }
    }
    EXPECT_GT(finer, kWidth * kHeight);
}

TEST(DeepLines, ChannelsAreTheNearestOf65536Steps) {
    const std::pair<float, int> cases[] = {{-0.5f, 0},    {0.0f, 0},       {1.0f / 65535, 1},
                                           {0.5f, 32768}, {0.999f, 65469}, {1.0f, 65535},
                                           {1.5f, 65535}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(DeepLines::channel(value), expected) << value;
    }
}

}  // namespace
}  // namespace zantir
