#include "render/sweep_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/screen_mapping.h"
#include "support/fake_platform.h"

namespace zantir {
namespace {

// An 8 x 8 grid over a 3 x 3 window: a pixel step of 0.375 in x and y.
struct SweepFixture : ::testing::Test {
    ScreenMapping mapping = ScreenMapping::fromCentre(8, 8, Vec3{0, 0, 0}, 3.0, 3.0);
    RecordingConsole console;

    SweepBuffer make(int firstRow, int rows) {
        return SweepBuffer(mapping, 8, 8, firstRow, 2.5f, rows, console);
    }
};

TEST_F(SweepFixture, PixelStepIsTheWidthOfOnePixel) {
    SweepBuffer sweep = make(0, 8);
    EXPECT_EQ(sweep.pixelStep, 0.375);
    ScreenMapping mirrored = ScreenMapping::fromCentre(8, 8, Vec3{}, -3.0, 3.0);
    SweepBuffer flipped(mirrored, 8, 8, 0, 2.5f, 8, console);
    EXPECT_EQ(flipped.pixelStep, 0.375) << "a mirrored window carves with the step's magnitude";
}

TEST_F(SweepFixture, StepsUpToOnePixelTouchOnlyTheCurrentCell) {
    for (double d : {0.375, 0.1, 0.376}) {  // equal to the step, below it, and just above (n = 1)
        SweepBuffer sweep = make(0, 8);
        sweep.carve(3, 2, d);
        EXPECT_EQ(sweep.startDepth(3, 2), static_cast<float>(2.5 - d)) << d;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if (r == 2 && c == 3) continue;
                ASSERT_EQ(sweep.startDepth(c, r), 2.5f) << d << " at " << c << "," << r;
            }
        }
    }
}

TEST_F(SweepFixture, SphereCarvesTheRowsBelowInItsColumnOnly) {
    SweepBuffer sweep = make(0, 8);
    const double d = 1.0;  // floor(1 / 0.375) = 2 cells: the pixel and the row below
    sweep.carve(4, 1, d);
    EXPECT_EQ(sweep.startDepth(4, 1), 1.5f);
    EXPECT_EQ(sweep.startDepth(4, 2), static_cast<float>(2.5 - std::sqrt(1.0 - 0.375 * 0.375)));
    EXPECT_EQ(sweep.startDepth(4, 3), 2.5f) << "beyond floor(d / pixelStep) rows";
    EXPECT_EQ(sweep.startDepth(4, 0), 2.5f) << "rows above are never touched";
    EXPECT_EQ(sweep.startDepth(3, 2), 2.5f) << "other columns are never touched";
}

TEST_F(SweepFixture, NeighboursOnOrBeyondTheSphereKeepTheirDepth) {
    // Row 2 lies 0.75 below the centre in y; a depth 1.0 below makes it exactly d = 1.25 away.
    for (float neighbour : {1.5f, -5.0f}) {
        SweepBuffer sweep = make(0, 8);
        std::vector<float> cells = sweep.bandCells();
        cells[4 * 8 + 2] = neighbour;
        ASSERT_TRUE(sweep.restoreBand(0, cells));
        sweep.carve(4, 0, 1.25);
        EXPECT_EQ(sweep.startDepth(4, 2), neighbour);
        EXPECT_EQ(sweep.startDepth(4, 0), static_cast<float>(2.5 - 1.25));
    }
}

TEST_F(SweepFixture, CarvesStopAtTheLastRowOfTheImageAndOfTheBand) {
    SweepBuffer image = make(0, 8);
    image.carve(0, 7, 3000.0);  // thousands of pixel steps on the last image row
    EXPECT_EQ(image.startDepth(0, 7), static_cast<float>(2.5 - 3000.0));

    SweepBuffer band = make(0, 3);
    band.carve(0, 1, 3000.0);
    EXPECT_EQ(band.startDepth(0, 1), static_cast<float>(2.5 - 3000.0));
    EXPECT_LT(band.startDepth(0, 2), -2000.0f) << "rows left in the band are carved";
    EXPECT_EQ(band.startDepth(0, 3), 2.5f) << "row 3 lies beyond the band";
}

TEST_F(SweepFixture, TheFirstCarveBeyondTheBandRestartsItThere) {
    SweepBuffer sweep = make(0, 2);
    sweep.carve(1, 0, 1.0);
    EXPECT_EQ(sweep.startDepth(5, 4), 2.5f) << "beyond the band: the initial depth";
    EXPECT_EQ(sweep.bandFirstRow(), 0) << "a query never moves the band";

    sweep.carve(2, 4, 0.25);
    EXPECT_EQ(sweep.bandFirstRow(), 4);
    EXPECT_EQ(sweep.startDepth(2, 4), 2.25f);
    EXPECT_EQ(sweep.startDepth(1, 5), 2.5f) << "the old band's carves are dropped";
    for (float v : sweep.bandCells()) EXPECT_TRUE(v == 2.5f || v == 2.25f);
}

TEST_F(SweepFixture, AResumedBandStartsAtTheResumeRow) {
    SweepBuffer sweep = make(5, 3);
    EXPECT_EQ(sweep.bandFirstRow(), 5);
    sweep.carve(0, 5, 0.25);
    EXPECT_EQ(sweep.startDepth(0, 5), 2.25f);
    EXPECT_EQ(sweep.startDepth(0, 6), 2.5f);
}

TEST_F(SweepFixture, ARowTracedAheadOfARestartKeepsTheBandWhenNothingCarved) {
    SweepBuffer sweep = make(0, 2);
    sweep.carve(0, 0, 0.25);
    sweep.beginRow(3);
    EXPECT_EQ(sweep.startDepth(0, 3), 2.5f);
    sweep.endRow(false);
    EXPECT_EQ(sweep.bandFirstRow(), 0);

    sweep.beginRow(4);
    sweep.carve(6, 4, 0.25);
    sweep.endRow(true);
    EXPECT_EQ(sweep.bandFirstRow(), 4);
    EXPECT_EQ(sweep.startDepth(6, 4), 2.25f);
    EXPECT_EQ(sweep.startDepth(0, 4), 2.5f);
}

}  // namespace
}  // namespace zantir
