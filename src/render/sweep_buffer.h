#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "geometry/transform.h"
#include "geometry/vec3.h"
#include "platform/console.h"
#include "render/carve_cells.h"

namespace zantir {

// For a band of image rows, the depth at which each pixel's ray may start: the empty spheres
// proven by the rays of earlier rows reach into the rows below. Cells are floats so that as
// many rows as possible fit; the band restarts, refilled, at the first carve beyond it. A
// column's cells are written only as far as its carves have reached: the band's memory is not
// filled when it is made, so its pages are first touched by the threads tracing each column.
class SweepBuffer {
  public:
    // A band of `rowCount` rows of a `width` x `height` grid of rays starting at `firstRow`.
    SweepBuffer(const Transform& mapping, int width, int height, int firstRow, float initialDepth,
                int rowCount, Console& console);

    bool isOk() const { return ok; }

    // Whether the band was made with this grid mapping, and then its view-plane point of grid
    // point (column, row), bit for bit, from tables: the ray walk's start, with no call and no
    // division a ray.
    bool mapsWith(const Transform& grid) const { return ok && &grid == &mapping; }
    Vec3 viewPoint(int column, int row) const {
        return Vec3{columnX[static_cast<std::size_t>(column)], rowY[static_cast<std::size_t>(row)],
                    viewZ};
    }

    // Start depth of the pixel (column, row); rows beyond the band, and beyond the column's
    // carves, read the initial depth.
    float startDepth(int column, int row) const {
        const int k = row - firstRow;
        if (k < carvedEnd[static_cast<std::size_t>(column)]) return cells[cellIndex(column, k)];
        return initialDepth;
    }
    // Records that the ray of pixel (column, row) advanced by the estimate `d` from its current
    // depth: the empty sphere of radius d carves this column from this row downward.
    void carve(int column, int row, double d);

    // Before the rows of a parallel render: a row beyond the band is traced as if the band had
    // restarted at it (every pixel reads the initial depth either way). endRow keeps that
    // restart only when some pixel of the row carved, as the serial order would have.
    void beginRow(int row);
    void endRow(bool carved);

    // Whether the band holds the row: its rays can then be traced without regard to restarts.
    bool covers(int row) const { return row < firstRow + rowCount; }
    int bandEnd() const { return firstRow + rowCount; }

    // Band state, for checkpoints.
    int bandFirstRow() const { return firstRow; }
    int bandRowCount() const { return rowCount; }
    // Every cell of the band, column after column (a copy).
    std::vector<float> bandCells() const;
    // Column c's cells in band rows [k, end): the band's own where the column's carves reached
    // `end`, otherwise put into `scratch` (room for end - k floats).
    const float* columnRows(int column, int k, int end, float* scratch) const;
    bool restoreBand(int first, const std::vector<float>& values);
    // The fresh band at `first`: every cell at the initial depth.
    void restoreFresh(int first);
    // The band restarted at `first` with every cell at the initial depth but the `keep` rows
    // from band index `from` on, which take column c's values from kept + c * keep. In place:
    // no second band is made. False (nothing changed) when those rows lie outside the band.
    bool restoreColumns(int first, std::size_t from, std::size_t keep, const float* kept);

    // The cells of columns [columnBegin, columnEnd) in band rows [k, end), column after column,
    // for tracing those columns in another process. loadColumns puts the band at `first` and
    // takes such cells, or fills them with the initial depth when `values` is null; the rows
    // of these columns from `end` on take the initial depth, the other columns keep what they
    // hold.
    std::size_t columnCells(int columnBegin, int columnEnd, int k, int end) const {
        return static_cast<std::size_t>(columnEnd - columnBegin) *
               static_cast<std::size_t>(end - k);
    }
    void saveColumns(int columnBegin, int columnEnd, int k, int end, float* values) const;
    void loadColumns(int first, int columnBegin, int columnEnd, int k, int end,
                     const float* values);
    // One past the deepest band row, from `k` on, in which some of these columns differs from
    // the initial depth; `k` when none does. The rows beneath need not travel.
    int touchedEnd(int columnBegin, int columnEnd, int k) const;

    double pixelStep = 0.0;  // view-plane width of one pixel, as a magnitude
    float initialDepth;
    int width;
    int height;

  private:
    std::size_t cellIndex(int column, int k) const {
        return static_cast<std::size_t>(column) * static_cast<std::size_t>(rowCount) +
               static_cast<std::size_t>(k);
    }
    void restart(int row);
    void allocate(Console& console);
    // Column c's cells in band rows [carvedEnd, end) at the initial depth, and carvedEnd at
    // `end` when it was above it: before a carve or a load writes down to `end`.
    void reach(int column, int end) {
        int& carved = carvedEnd[static_cast<std::size_t>(column)];
        if (carved >= end) return;
        float* column0 = cells.get() + cellIndex(column, 0);
        std::fill(column0 + carved, column0 + end, initialDepth);
        carved = end;
    }

    const Transform& mapping;
    // View-plane y of every grid row. The mappings of the renderer take y from the row alone
    // (and x from the column alone), so a carve looks its neighbours up instead of mapping them.
    std::vector<double> rowY;
    std::vector<double> columnX;        // likewise the view-plane x of every grid column
    double viewZ = 0.0;                 // and the view-plane z the mapping gives every grid point
    bool rowsInOrder = false;           // rowY never decreases, or never increases
    CarveKernel carveKernel = nullptr;  // carveCells, looked up when the band was made
    // Column-major: a column's band rows are contiguous. Written only above carvedEnd.
    std::unique_ptr<float[]> cells;
    std::size_t cellCount = 0;
    // Per column, a band row from which on every cell counts as the initial depth, whatever its
    // memory holds: beneath the deepest carve, so that columns sent elsewhere need not be
    // scanned or filled down there, and the band need not be filled when it is made or
    // restarts. Each column's is written only by whoever traces or loads that column.
    std::vector<int> carvedEnd;
    int firstRow;
    int rowCount;
    bool ok = true;
    // Every cell holds the initial depth. Atomic: carves of one row run in parallel.
    std::atomic<bool> pristine{true};
    int rowBandStart = 0;  // firstRow before beginRow moved it
    bool rowRestarted = false;
};

}  // namespace zantir
