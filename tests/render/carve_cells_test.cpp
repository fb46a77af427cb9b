#include "render/carve_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/each_vector_target.h"

namespace zantir {
namespace {

// The carve's rule written out, one cell at a time: the distance's square root compared with
// the radius, then centreZ − sqrt(rr − dy²) (not below 0 under the root) stored as a cell.
void carvePlain(const double* rowY, float* cells, int n, double centreY, double centreZ,
                double radius, double rr) {
    for (int j = 0; j < n; ++j) {
        const double dy = rowY[j] - centreY;
        const double dz = cells[j] - centreZ;
        if (std::sqrt(dy * dy + dz * dz) < radius) {
            cells[j] = toCell(centreZ - std::sqrt(std::max(0.0, rr - dy * dy)));
        }
    }
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// One carve: rows and cells from the centre's row on, with cells past the carve's end that the
// sphere would move if they were read or written.
struct Carve {
    std::vector<double> rowY;
    std::vector<float> cells;
    int n;
    double radius;
};

constexpr int kGuard = 9;  // beyond the widest vector

// Rows spaced `step` apart from y0, cells at depths `z` around a centre at depth 0.5; every
// guard cell sits at the centre, well inside.
Carve carveOf(double y0, double step, const std::vector<float>& z, double radius) {
    Carve c{{}, {}, static_cast<int>(z.size()), radius};
    for (int j = 0; j < c.n + kGuard; ++j) c.rowY.push_back(y0 + j * step);
    c.cells = z;
    c.cells.resize(z.size() + kGuard, 0.5f);
    c.cells[0] = 0.5f;
    return c;
}

// A table of carves: rims hit exactly (3-4-5 and friends: sqrt(s) == radius with no rounding),
// radii one unit in the last place either side of them, tiny and huge radii, cells at the
// float extremes, and random rows of every length up to a few vectors.
std::vector<Carve> carveTable() {
    std::vector<Carve> table;
    // Cell j = 3 lies 3 below in y and 4 in depth: exactly 5 away.
    for (double r : {5.0, std::nextafter(5.0, 6.0), std::nextafter(5.0, 0.0)}) {
        table.push_back(carveOf(0.0, 1.0, {0.5f, 0.5f, 1.5f, 4.5f, -3.5f, 0.5f, 4.5f}, r));
    }
    // 5-12-13 over ten cells, and again with the centre's row off the grid's origin.
    for (double r : {13.0, std::nextafter(13.0, 14.0), std::nextafter(13.0, 0.0)}) {
        std::vector<float> z(13, 12.5f);
        z[5] = 12.5f;
        z[12] = 5.5f;
        table.push_back(carveOf(0.0, 1.0, z, r));
        table.push_back(carveOf(-7.0, 1.0, z, r));
    }
    // Tiny radii (the squared radius below the normal doubles) and huge ones.
    table.push_back(carveOf(1e-170, 1e-171, std::vector<float>(19, 0.5f), 3e-170));
    table.push_back(carveOf(0.0, 1e-162, std::vector<float>(11, 0.5f), 7e-162));
    table.push_back(carveOf(0.0, 1e150, {0.5f, FLT_MAX, -FLT_MAX, 0.5f, 1e30f, -1e30f}, 1e153));
    table.push_back(carveOf(0.0, 0.001, {0.5f, -FLT_MAX, FLT_MAX, 0.0f, -0.0f, 0.4999f}, 1e154));
    // Random rows, including mirrored ones (y falling), near and across the rim.
    std::mt19937_64 rng(2718);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int n = 0; n <= 40; ++n) {
        for (int trial = 0; trial < 6; ++trial) {
            const double step = (trial % 2 ? -1.0 : 1.0) * (0.01 + unit(rng));
            const double radius = std::max(1.0, n * std::fabs(step) * (0.5 + unit(rng)));
            std::vector<float> z(n);
            for (int j = 0; j < n; ++j) {
                const double dy = j * step;
                const double chord = std::sqrt(std::max(0.0, radius * radius - dy * dy));
                // Half of the cells on the rim itself, to the float's rounding.
                const double dz = trial < 3 && j % 2 ? chord : (unit(rng) * 2.4 - 1.2) * radius;
                z[j] = static_cast<float>(0.5 + (unit(rng) < 0.5 ? dz : -dz));
            }
            table.push_back(carveOf(0.25, step, z, radius));
        }
    }
    return table;
}

TEST(CarveCells, EveryTargetGivesTheBytesOfTheRuleWrittenOut) {
    const std::vector<Carve> table = carveTable();
    forEachVectorTarget([&] {
        const CarveKernel kernel = carveKernel();
        for (std::size_t t = 0; t < table.size(); ++t) {
            const Carve& c = table[t];
            const double rr = c.radius * c.radius;
            std::vector<float> expected = c.cells;
            carvePlain(c.rowY.data(), expected.data(), c.n, c.rowY[0], c.cells[0], c.radius, rr);
            std::vector<float> got = c.cells;
            carveCells(c.rowY.data(), got.data(), c.n, c.rowY[0], c.cells[0], c.radius, rr);
            ASSERT_TRUE(sameBits(got, expected)) << "carve " << t << ", " << c.n << " cells";
            // And the kernel a band looks up once, for this instruction set.
            got = c.cells;
            kernel(c.rowY.data(), got.data(), c.n, c.rowY[0], c.cells[0], c.radius, rr);
            ASSERT_TRUE(sameBits(got, expected)) << "kernel, carve " << t;
        }
    });
}

TEST(CarveCells, TheRimIsDecidedByTheSquareRoot) {
    // The table's first carves: cell 3 is exactly on the rim of radius 5.
    const std::vector<Carve> table = carveTable();
    forEachVectorTarget([&] {
        for (int t = 0; t < 3; ++t) {
            std::vector<float> cells = table[t].cells;
            carveCells(table[t].rowY.data(), cells.data(), table[t].n, 0.0, 0.5, table[t].radius,
                       table[t].radius * table[t].radius);
            EXPECT_EQ(cells[3] != table[t].cells[3], table[t].radius > 5.0)
                << "radius " << table[t].radius;
        }
    });
}

TEST(CarveReach, EveryCellSkippedIsOneTheRuleLeavesAlone) {
    int trimmed = 0;
    for (const Carve& c : carveTable()) {
        // The same rows, with as many cells as the rows reach beyond the radius.
        const double rr = c.radius * c.radius;
        const int n = static_cast<int>(c.rowY.size());
        const int reach = carveReach(c.rowY.data(), n, c.rowY[0], c.radius, rr);
        ASSERT_LE(reach, n);
        trimmed += reach < n;
        std::vector<float> all = c.cells;
        carvePlain(c.rowY.data(), all.data(), n, c.rowY[0], c.cells[0], c.radius, rr);
        std::vector<float> cut = c.cells;
        carvePlain(c.rowY.data(), cut.data(), reach, c.rowY[0], c.cells[0], c.radius, rr);
        ASSERT_TRUE(sameBits(all, cut)) << reach << " of " << n << " cells, radius " << c.radius;
    }
    EXPECT_GT(trimmed, 100) << "the table reaches past its radii";
}

TEST(CarveReach, CellsAtTheRadiusInYAreScannedUnlessProvablyOutside) {
    // Rows exactly the radius apart, and a hair inside or outside it: cells at dy == radius are
    // outside for any depth (sqrt(dy²) == r is not < r); the bound may skip them or not, but
    // never a cell whose decision could go the other way.
    for (double r : {1.0, 3.0, 1e-160, 1e150}) {
        for (double f : {std::nextafter(1.0, 0.0), 1.0, std::nextafter(1.0, 2.0)}) {
            const double rows[] = {0.0, r * f * 0.5, r * f, r * f * 2};
            const int reach = carveReach(rows, 4, 0.0, r, r * r);
            EXPECT_GE(reach, 2) << "rows within the radius are scanned, r " << r;
            EXPECT_LE(reach, 3) << "rows twice the radius away are not, r " << r;
            for (int j = reach; j < 4; ++j) {
                EXPECT_FALSE(std::sqrt(rows[j] * rows[j]) < r) << "r " << r << ", row " << j;
            }
        }
    }
}

}  // namespace
}  // namespace zantir
