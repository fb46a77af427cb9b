#include "render/sweep_buffer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <new>

#include "geometry/frame_change.h"
#include "render/carve_cells.h"

namespace zantir {

namespace {

// Just below the largest radius whose square is finite (1.34e154), with room for the rim
// test's margin: a larger radius would overflow, while the sphere already reaches past
// anything the view can hold.
constexpr double kMaxCarveRadius = 1e154;

}  // namespace

SweepBuffer::SweepBuffer(const Transform& mapping, int width, int height, int firstRow,
                         float initialDepth, int rowCount, Console& console)
    : initialDepth(initialDepth),
      width(width),
      height(height),
      mapping(mapping),
      firstRow(firstRow),
      rowCount(rowCount) {
    allocate(console);
}

void SweepBuffer::allocate(Console& console) {
    carveKernel = zantir::carveKernel();
    // A mirrored window has a negative step; the carve needs the width of a pixel.
    pixelStep = std::fabs(viewFromGrid(mapping, 1, 0).x - viewFromGrid(mapping, 0, 0).x);
    try {
        // Not filled: the first carve of each column fills what it reaches.
        cellCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(rowCount);
        cells = std::make_unique_for_overwrite<float[]>(cellCount);
        carvedEnd.assign(static_cast<std::size_t>(width), 0);
        rowY.resize(static_cast<std::size_t>(height));
        columnX.resize(static_cast<std::size_t>(width));
    } catch (const std::bad_alloc&) {
        console.print("Memory allocation error for sweep\n");
        ok = false;
        return;
    }
    for (int r = 0; r < height; ++r) {
        rowY[r] = viewFromGrid(mapping, 0, r).y;
    }
    for (int c = 0; c < width; ++c) {
        columnX[c] = viewFromGrid(mapping, c, 0).x;
    }
    viewZ = viewFromGrid(mapping, 0, 0).z;
    // An affine mapping, each of its operations rounded in order, gives rows in order; the carve
    // stops early only where it can rely on that.
    rowsInOrder = std::is_sorted(rowY.begin(), rowY.end()) ||
                  std::is_sorted(rowY.begin(), rowY.end(), std::greater<>());
}

void SweepBuffer::restart(int row) {
    firstRow = row;
    if (!pristine.load(std::memory_order_relaxed)) {
        std::fill(carvedEnd.begin(), carvedEnd.end(), 0);
        pristine.store(true, std::memory_order_relaxed);
    }
}

void SweepBuffer::carve(int column, int row, double d) {
    if (!ok) return;
    if (row >= firstRow + rowCount) restart(row);
    if (pristine.load(std::memory_order_relaxed)) pristine.store(false, std::memory_order_relaxed);
    int k = row - firstRow;
    float* cell = &cells[cellIndex(column, 0)];

    if (pixelStep >= d) {
        reach(column, k + 1);
        cell[k] = toCell(cell[k] - d);
        return;
    }

    // Sphere carve: where each neighbour's ray leaves the empty sphere on its far side.
    double radius = std::min(d, kMaxCarveRadius);
    // Neighbours lie in the same column, at the same view-plane x: only y and depth differ.
    const double centreY = rowY[row];
    // The quotient only overflows where the clamps below would cut it anyway.
    double quotient =
        (pixelStep >= 1.0 || radius < DBL_MAX * 0.5 * pixelStep) ? radius / pixelStep : DBL_MAX;
    // floor(quotient) cut to the rows left: a quotient at or above the cut is cut, and one
    // below it (never negative) is its truncation.
    const int rowsLeft = std::min(height - row, rowCount - k);
    const int n = quotient < rowsLeft ? static_cast<int>(quotient) : rowsLeft;
    const double rr = radius * radius;
    const int scanned = rowsInOrder ? carveReach(&rowY[row], n, centreY, radius, rr) : n;
    // The rows past the scan keep the initial depth: they need not be written.
    reach(column, k + std::max(scanned, 1));
    const double centreZ = cell[k];
    carveKernel(&rowY[row], &cell[k], scanned, centreY, centreZ, radius, rr);
}

void SweepBuffer::beginRow(int row) {
    rowBandStart = firstRow;
    rowRestarted = row >= firstRow + rowCount;
    if (rowRestarted) restart(row);
}

void SweepBuffer::endRow(bool carved) {
    // Nothing carved: the serial order would not have restarted, and every cell is untouched.
    if (rowRestarted && !carved) firstRow = rowBandStart;
    rowRestarted = false;
}

bool SweepBuffer::restoreColumns(int first, std::size_t from, std::size_t keep, const float* kept) {
    const std::size_t rows = static_cast<std::size_t>(rowCount);
    if (from > rows || keep > rows - from) return false;
    firstRow = first;
    if (keep == 0) {
        std::fill(carvedEnd.begin(), carvedEnd.end(), 0);
        pristine.store(true, std::memory_order_relaxed);
        return true;
    }
    bool untouched = true;
    for (std::size_t c = 0; c < static_cast<std::size_t>(width); ++c) {
        float* column = cells.get() + c * rows;
        std::fill_n(column, from, initialDepth);
        std::copy(kept + c * keep, kept + (c + 1) * keep, column + from);
        untouched = untouched && std::all_of(column + from, column + from + keep,
                                             [&](float v) { return v == initialDepth; });
    }
    std::fill(carvedEnd.begin(), carvedEnd.end(), static_cast<int>(from + keep));
    pristine.store(untouched, std::memory_order_relaxed);
    return true;
}

bool SweepBuffer::restoreBand(int first, const std::vector<float>& values) {
    if (values.size() != cellCount) return false;
    firstRow = first;
    std::copy(values.begin(), values.end(), cells.get());
    std::fill(carvedEnd.begin(), carvedEnd.end(), rowCount);
    pristine.store(
        std::all_of(values.begin(), values.end(), [&](float v) { return v == initialDepth; }),
        std::memory_order_relaxed);
    return true;
}

void SweepBuffer::restoreFresh(int first) {
    firstRow = first;
    std::fill(carvedEnd.begin(), carvedEnd.end(), 0);
    pristine.store(true, std::memory_order_relaxed);
}

std::vector<float> SweepBuffer::bandCells() const {
    std::vector<float> all(cellCount);
    if (ok) saveColumns(0, width, 0, rowCount, all.data());
    return all;
}

const float* SweepBuffer::columnRows(int column, int k, int end, float* scratch) const {
    const float* own = cells.get() + cellIndex(column, k);
    const int carved = carvedEnd[static_cast<std::size_t>(column)];
    if (carved >= end) return own;
    const int valid = std::max(carved - k, 0);
    std::copy_n(own, valid, scratch);
    std::fill(scratch + valid, scratch + (end - k), initialDepth);
    return scratch;
}

void SweepBuffer::saveColumns(int columnBegin, int columnEnd, int k, int end, float* values) const {
    const std::size_t length = static_cast<std::size_t>(end - k);
    for (int c = columnBegin; c < columnEnd; ++c, values += length) {
        const float* rows = columnRows(c, k, end, values);
        if (rows != values) std::copy_n(rows, length, values);
    }
}

void SweepBuffer::loadColumns(int first, int columnBegin, int columnEnd, int k, int end,
                              const float* values) {
    // Written only when it moves: other columns may be traced meanwhile, reading it.
    if (firstRow != first) firstRow = first;
    const std::size_t length = static_cast<std::size_t>(end - k);
    for (int c = columnBegin; c < columnEnd; ++c) {
        int& carved = carvedEnd[static_cast<std::size_t>(c)];
        if (values == nullptr) {
            // From row k on the column holds the initial depth; above, what it held.
            carved = std::min(carved, k);
            continue;
        }
        reach(c, k);
        std::copy_n(values, length, cells.get() + cellIndex(c, k));
        values += length;
        carved = end;
    }
    // The other columns may differ from the initial depth: a restart must refill them.
    pristine.store(false, std::memory_order_relaxed);
}

int SweepBuffer::touchedEnd(int columnBegin, int columnEnd, int k) const {
    int end = k;
    for (int c = columnBegin; c < columnEnd; ++c) {
        const float* column = &cells[cellIndex(c, 0)];
        for (int j = carvedEnd[static_cast<std::size_t>(c)]; j > end; --j) {
            if (column[j - 1] != initialDepth) {
                end = j;
                break;
            }
        }
    }
    return end;
}

}  // namespace zantir
