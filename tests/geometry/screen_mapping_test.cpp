/*
 * Pins the mapping between pixels and world points, where inverse goes from pixel to world and
 * forward goes back. A mapping is built from two opposite corners or from a centre and a size, and
 * its scales are pixels per world unit. Depth is never scaled: inverse adds the centre's depth and
 * forward leaves z alone.
 */
#include "geometry/screen_mapping.h"

#include <gtest/gtest.h>

#include <random>

namespace zantir {
namespace {

TEST(ScreenMapping, CornerWindowOf640Pixels) {
    ScreenMapping m = ScreenMapping::fromCorners(640, 480, {2, 1.5, 0.5}, {-2, -1.5, -0.25});
    EXPECT_EQ(m.halfWidth, 320);
    EXPECT_EQ(m.halfHeight, 240);
    // 640 pixels over a width of 4 and 480 over a height of 3 both give 160.
    EXPECT_EQ(m.scaleX, 160.0);
    EXPECT_EQ(m.scaleY, 160.0);
    EXPECT_EQ(m.inverse({0, 240, 0}).x, -2.0);
    EXPECT_EQ(m.inverse({320, 240, 0}).x, 0.0);
    EXPECT_EQ(m.inverse({640, 240, 0}).x, 2.0);
    // The plane of the pixels lies halfway between the corners' depths.
    EXPECT_EQ(m.inverse({17, 33, 0}).z, 0.125);
    // x is 320 - 2 * 160 = 0 and y is 240 - 1.5 * 160 = 0; z stays 3, without the centre's 0.125
    // taken off.
    EXPECT_EQ(m.forward({-2, 1.5, 3}).x, 0.0);
    EXPECT_EQ(m.forward({-2, 1.5, 3}).y, 0.0);
    EXPECT_EQ(m.forward({-2, 1.5, 3}).z, 3.0);
}

TEST(ScreenMapping, RowsRunDownwardWhileYRunsUp) {
    ScreenMapping m = ScreenMapping::fromCorners(640, 480, {2, 1.5, 0}, {-2, -1.5, 0});
    EXPECT_EQ(m.inverse({5, 0, 0}).y, 1.5);     // row 0 is the top of the window
    EXPECT_EQ(m.inverse({5, 480, 0}).y, -1.5);  // the last row edge its bottom
    EXPECT_GT(m.inverse({5, 100, 0}).y, m.inverse({5, 101, 0}).y);
}

TEST(ScreenMapping, OddWidthPutsTheCentreOnColumnHalfWidth) {
    ScreenMapping m = ScreenMapping::fromCorners(641, 481, {2, 1.5, 0}, {-2, -1.5, 0});
    // The half is dropped: 641 / 2 gives 320. The scale still uses the full width, 641 / 4 =
    // 160.25.
    EXPECT_EQ(m.halfWidth, 320);
    EXPECT_EQ(m.halfHeight, 240);
    EXPECT_EQ(m.scaleX, 641 / 4.0);
    EXPECT_EQ(m.inverse({320, 240, 0}).x, 0.0);
    EXPECT_EQ(m.inverse({320, 240, 0}).y, 0.0);
    // So the window is not quite centred: column 641 lies past x = 2.
    EXPECT_GT(m.inverse({641, 240, 0}).x, 2.0);
    // Column 0 maps to -320 / 160.25, about -1.997, and column 641 to 321 / 160.25, about 2.003.
    EXPECT_GT(m.inverse({0, 240, 0}).x, -2.0);
}

TEST(ScreenMapping, CentreForm) {
    ScreenMapping m = ScreenMapping::fromCentre(640, 480, {0.5, -0.25, 1.0}, 3.2, 2.4);
    EXPECT_EQ(m.scaleX, 200.0);
    EXPECT_EQ(m.scaleY, 200.0);
    Vec3 c = m.inverse({320, 240, 0});
    EXPECT_EQ(c.x, 0.5);
    EXPECT_EQ(c.y, -0.25);
    EXPECT_EQ(c.z, 1.0);
    // 1.6 and 1.2 are not exact doubles, so a few units in the last place are allowed.
    EXPECT_DOUBLE_EQ(m.inverse({0, 0, 0}).x, 0.5 - 1.6);
    EXPECT_DOUBLE_EQ(m.inverse({0, 0, 0}).y, -0.25 + 1.2);
}

TEST(ScreenMapping, SwappedCornersMirror) {
    ScreenMapping m = ScreenMapping::fromCorners(640, 480, {-2, 1.5, 0}, {2, -1.5, 0});
    // The width is taken with its sign, -2 - 2 = -4, so column 0 lands on (0 - 320) / -160 = 2.
    EXPECT_EQ(m.scaleX, -160.0);
    EXPECT_EQ(m.inverse({0, 240, 0}).x, 2.0);
}

TEST(ScreenMapping, InverseThenForwardReturnsThePixel) {
    // x and y come back; z comes back larger by the centre's depth.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> px(0, 800), depth(-3, 3);
    // The negative height makes scaleY negative, so the round trip covers a mirrored window too.
    // Rows are drawn up to 800, past the height of 600, as the mapping does not clip.
    ScreenMapping m = ScreenMapping::fromCentre(800, 600, {0.3, -0.7, 0.4}, 2.7, -1.9);
    for (int n = 0; n < 200; ++n) {
        Vec3 p{px(rng), px(rng), depth(rng)};
        Vec3 back = m.forward(m.inverse(p));
        EXPECT_NEAR(back.x, p.x, 1e-12);
        EXPECT_NEAR(back.y, p.y, 1e-12);
        // Only one addition touches z, so it can be compared exactly: a depth of 1 returns as 1.4.
        EXPECT_EQ(back.z, 0.4 + p.z);
    }
}

}  // namespace
}  // namespace zantir
