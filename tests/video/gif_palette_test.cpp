// The palette of a GIF: few colours come back exactly, many are cut down to the nearest ones.
#include "video/gif_palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zantir {
namespace {

// The colour of palette entry `index` as blue, green, red.
std::vector<int> entry(const GifPalette& palette, int index) {
    const std::uint32_t argb = palette.colours()[static_cast<std::size_t>(index)];
    return {static_cast<int>(argb & 0xff), static_cast<int>(argb >> 8 & 0xff),
            static_cast<int>(argb >> 16 & 0xff)};
}

TEST(GifPalette, ColoursThatFitComeBackExactly) {
    // 200 colours, each alone in its cell, in uneven numbers of pixels.
    std::vector<std::uint8_t> bgr;
    for (int k = 0; k < 200; ++k) {
        const std::uint8_t b = static_cast<std::uint8_t>(k % 8 * 32 + 3);
        const std::uint8_t g = static_cast<std::uint8_t>(k / 8 % 5 * 48 + 9);
        const std::uint8_t r = static_cast<std::uint8_t>(k / 40 * 40 + 17);
        for (int n = 0; n <= k % 7; ++n) bgr.insert(bgr.end(), {b, g, r});
    }
    GifPalette palette;
    palette.add(bgr.data(), bgr.size() / 3);
    palette.build(256);
    EXPECT_EQ(palette.size(), 200);
    for (std::size_t p = 0; p < bgr.size(); p += 3) {
        const int index = palette.indexOf(bgr[p], bgr[p + 1], bgr[p + 2]);
        EXPECT_EQ(entry(palette, index), (std::vector<int>{bgr[p], bgr[p + 1], bgr[p + 2]})) << p;
    }
}

TEST(GifPalette, ManyColoursAreCutToTheCountAskedAndMappedNearby) {
    // A smooth ramp of 64 x 64 colours into 16: every pixel within a box's width of its colour.
    std::vector<std::uint8_t> bgr;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            bgr.insert(bgr.end(),
                       {static_cast<std::uint8_t>(x * 4), 128, static_cast<std::uint8_t>(y * 4)});
        }
    }
    GifPalette palette;
    palette.add(bgr.data(), bgr.size() / 3);
    palette.build(16);
    EXPECT_EQ(palette.size(), 16);
    for (std::size_t p = 0; p < bgr.size(); p += 3) {
        const std::vector<int> got =
            entry(palette, palette.indexOf(bgr[p], bgr[p + 1], bgr[p + 2]));
        EXPECT_LE(std::abs(got[0] - bgr[p]), 40) << p;
        EXPECT_LE(std::abs(got[1] - bgr[p + 1]), 8) << p;
        EXPECT_LE(std::abs(got[2] - bgr[p + 2]), 40) << p;
    }
}

}  // namespace
}  // namespace zantir
