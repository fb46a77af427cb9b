#include "render/sweep_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "geometry/frame_change.h"
#include "geometry/screen_mapping.h"
#include "render/sample_mapping.h"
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

TEST_F(SweepFixture, ItsViewPointsAreThoseOfItsMappingBitForBit) {
    // Odd sizes, a window off the origin, mirrored both ways, and 3 x 3 rays a pixel.
    ScreenMapping screen = ScreenMapping::fromCentre(7, 5, Vec3{0.1, -0.7, 0.3}, 2.9, 1.7);
    ScreenMapping mirrored = ScreenMapping::fromCentre(7, 5, Vec3{-1e-3, 2.2, 0}, -2.9, -1.1);
    SampleMapping samples(screen, 3);
    const std::pair<const Transform*, int> grids[] = {{&screen, 1}, {&mirrored, 1}, {&samples, 3}};
    for (const auto& [grid, n] : grids) {
        SweepBuffer sweep(*grid, 7 * n, 5 * n, 0, 2.5f, 5 * n, console);
        ASSERT_TRUE(sweep.mapsWith(*grid));
        for (int r = 0; r < 5 * n; ++r) {
            for (int c = 0; c < 7 * n; ++c) {
                const Vec3 want = viewFromGrid(*grid, c, r);
                const Vec3 got = sweep.viewPoint(c, r);
                ASSERT_EQ(std::memcmp(&want, &got, sizeof(Vec3)), 0) << c << ", " << r;
            }
        }
    }
    const ScreenMapping copy = screen;
    EXPECT_FALSE(SweepBuffer(screen, 7, 5, 0, 2.5f, 5, console).mapsWith(copy))
        << "the tables are for the mapping the band was made with";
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

TEST(SweepCarve, ACarveReachesFloorOfRadiusOverPixelStepRowsCutToTheRowsLeft) {
    // Rows a quarter of a column apart, so that the count of rows, not the sphere, ends the
    // carve: radii a unit in the last place either side of whole pixel steps, radii whose
    // quotient overflows, and counts cut by the image's and the band's last row.
    RecordingConsole console;
    ScreenMapping mapping = ScreenMapping::fromCentre(8, 32, Vec3{0, 0, 0}, 3.0, 3.0);
    const int firstRow = 2;
    for (int bandRows : {30, 9}) {
        for (int row : {2, 5, 28}) {
            std::vector<double> radii{1e300, DBL_MAX, 1e154};
            for (int m = 1; m <= 12; ++m) {
                const double exact = m * 0.375;
                radii.insert(radii.end(),
                             {std::nextafter(exact, 0.0), exact, std::nextafter(exact, 100.0)});
            }
            for (double d : radii) {
                if (row - firstRow >= bandRows) continue;
                SweepBuffer sweep(mapping, 8, 32, firstRow, 2.5f, bandRows, console);
                sweep.carve(5, row, d);
                const double count = std::floor(std::min(d, 1e154) / sweep.pixelStep);
                const double left = std::min(32 - row, firstRow + bandRows - row);
                // A step below one pixel moves the ray's own cell alone.
                const int n = std::max(1, static_cast<int>(std::min(count, left)));
                for (int r = row; r < 32; ++r) {
                    ASSERT_EQ(sweep.startDepth(5, r) != 2.5f, r < row + n)
                        << "d = " << d << " from row " << row << ", row " << r;
                }
            }
        }
    }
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

TEST(SweepCarve, DecisionsAtTheSphereRimAreThoseOfTheSquareRoot) {
    // Radii within a few units in the last place of one neighbour's distance, where a test on
    // squared distances alone would decide some neighbours the other way; with square pixels,
    // and with rows four times as far apart as the columns, where the carve's reach in rows
    // (radius / pixel width) goes far beyond the sphere and the carve stops early.
    RecordingConsole console;
    const int rows = 64;
    int kept = 0;
    int moved = 0;
    for (double windowHeight : {24.0, 96.0}) {
        SCOPED_TRACE(windowHeight);
        ScreenMapping mapping =
            ScreenMapping::fromCentre(8, rows, Vec3{0.1, -0.2, 0}, 3.0, windowHeight);
        auto rowY = [&](int r) { return mapping.inverse(Vec3{0, static_cast<double>(r), 0}).y; };
        std::mt19937_64 rng(77);
        std::uniform_real_distribution<double> depth(1.3, 4.0);
        std::uniform_int_distribution<int> target(1, 5), nudge(-3, 3), sign(0, 1);
        for (int trial = 0; trial < 3000; ++trial) {
            SweepBuffer sweep(mapping, 8, rows, 0, 2.5f, rows, console);
            const int row = trial % 8;
            std::vector<float> cells = sweep.bandCells();
            const double centreZ = cells[3 * rows + row];
            for (int r = row + 1; r < rows; ++r) {
                cells[3 * rows + r] =
                    static_cast<float>(centreZ + (sign(rng) ? depth(rng) : -depth(rng)));
            }
            const int j = target(rng);
            const double dy = rowY(row + j) - rowY(row);
            const double dz = cells[3 * rows + row + j] - centreZ;
            double d = std::sqrt(dy * dy + dz * dz);
            for (int i = nudge(rng); i != 0; i += i > 0 ? -1 : 1) {
                d = std::nextafter(d, i > 0 ? 100.0 : 0.0);
            }
            ASSERT_TRUE(sweep.restoreBand(0, cells));
            sweep.carve(3, row, d);

            // The carve's rule written out: square root first, compared with the radius.
            std::vector<float> expected = cells;
            int n = std::min(static_cast<int>(std::floor(d / sweep.pixelStep)), rows - row);
            for (int k = 0; k < n; ++k) {
                double y = rowY(row + k) - rowY(row);
                double z = cells[3 * rows + row + k] - centreZ;
                if (std::sqrt(y * y + z * z) < d) {
                    expected[3 * rows + row + k] =
                        static_cast<float>(centreZ - std::sqrt(std::max(0.0, d * d - y * y)));
                    if (k == j) ++moved;
                } else if (k == j) {
                    ++kept;
                }
            }
            ASSERT_EQ(sweep.bandCells(), expected) << "d = " << d << " from row " << row;
        }
    }
    EXPECT_GT(kept, 1000);
    EXPECT_GT(moved, 1000);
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

// Columns handed to another process travel only down to their deepest carve: the rows beneath
// must read the initial depth on arrival, whatever the receiver's band held before.
TEST_F(SweepFixture, ColumnsTravelDownToTheirDeepestCarve) {
    SweepBuffer sender = make(0, 8);
    EXPECT_EQ(sender.touchedEnd(2, 4, 1), 1) << "nothing carved";
    sender.carve(3, 1, 1.0);  // rows 1 and 2 of column 3
    sender.carve(5, 6, 0.1);  // outside the columns sent
    EXPECT_EQ(sender.touchedEnd(2, 4, 1), 3);
    EXPECT_EQ(sender.touchedEnd(2, 4, 4), 4) << "no carve at or below row 4";

    SweepBuffer receiver = make(0, 8);
    for (int c = 0; c < 8; ++c) receiver.carve(c, 5, 0.2);  // stale cells of an earlier chunk
    const int end = sender.touchedEnd(2, 4, 1);
    std::vector<float> cells(sender.columnCells(2, 4, 1, end));
    sender.saveColumns(2, 4, 1, end, cells.data());
    receiver.loadColumns(0, 2, 4, 1, end, cells.data());
    for (int c = 2; c < 4; ++c) {
        for (int r = 1; r < 8; ++r) {
            ASSERT_EQ(receiver.startDepth(c, r), sender.startDepth(c, r)) << c << "," << r;
        }
    }
    EXPECT_EQ(receiver.startDepth(4, 5), 2.3f) << "other columns keep what they hold";
}

}  // namespace
}  // namespace zantir
