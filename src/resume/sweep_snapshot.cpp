#include "resume/sweep_snapshot.h"

#include <vector>

#include "resume/checkpoint_file.h"

namespace zantir {

CheckpointHeader describeSweep(const CheckpointHeader& identity, const SweepBuffer& sweep) {
    CheckpointHeader header = identity;
    header.gridWidth = sweep.width;
    header.gridHeight = sweep.height;
    header.bandFirstRow = sweep.bandFirstRow();
    header.bandRowCount = sweep.bandRowCount();
    header.initialDepth = sweep.initialDepth;
    header.cellCount = 0;
    if (header.tailCells() == 0) return header;

    // Carves reach a limited way below the line: the rows beneath the deepest one that any
    // column's carves reached still hold the initial depth and are not stored. The band keeps,
    // per column, a row from which on every cell holds the initial depth, so only the rows
    // above it are looked at: the opening checkpoint's fresh band none (its 8 MB at 1080p were
    // compared whole, twice, before the first ray), a later one those its carves reached.
    const std::size_t first = static_cast<std::size_t>(header.lineRow() - header.bandFirstRow);
    std::size_t end = first;  // one past the deepest touched row
    const float initial = header.initialDepth;
    if (initial == initial) {
        end = static_cast<std::size_t>(
            sweep.touchedEnd(0, header.gridWidth, static_cast<int>(first)));
    } else {
        // A NaN is equal to no cell: every row counts as touched, as a scan would find.
        end = static_cast<std::size_t>(header.bandRowCount);
    }
    header.cellCount = static_cast<std::uint64_t>(end - first) * header.gridWidth;
    return header;
}

SweepCheckpoint captureSweep(const CheckpointHeader& identity, const SweepBuffer& sweep) {
    SweepCheckpoint checkpoint;
    checkpoint.header = describeSweep(identity, sweep);
    const CheckpointHeader& h = checkpoint.header;
    if (h.cellCount == 0) return checkpoint;
    const int first = h.lineRow() - h.bandFirstRow;
    const int keep = static_cast<int>(h.cellCount / h.gridWidth);
    // Appended column by column: the copy is the only pass over the new cells.
    checkpoint.cells.reserve(static_cast<std::size_t>(h.cellCount));
    std::vector<float> scratch(static_cast<std::size_t>(keep));
    for (int c = 0; c < h.gridWidth; ++c) {
        const float* column = sweep.columnRows(c, first, first + keep, scratch.data());
        checkpoint.cells.insert(checkpoint.cells.end(), column, column + keep);
    }
    return checkpoint;
}

bool saveSweepBand(const std::string& path, const CheckpointHeader& header,
                   const SweepBuffer& sweep, std::string& error) {
    const int first = header.cellCount == 0 ? 0 : header.lineRow() - header.bandFirstRow;
    const int end = first + static_cast<int>(header.cellCount / header.gridWidth);
    return saveSweepCheckpoint(
        path, header,
        [&](std::size_t c, float* scratch) {
            return sweep.columnRows(static_cast<int>(c), first, end, scratch);
        },
        error);
}

bool restoreSweep(const SweepCheckpoint& checkpoint, SweepBuffer& sweep) {
    const CheckpointHeader& h = checkpoint.header;
    if (h.gridWidth != sweep.width || h.gridHeight != sweep.height ||
        h.bandRowCount != sweep.bandRowCount() || h.initialDepth != sweep.initialDepth ||
        checkpoint.cells.size() != h.cellCount) {
        return false;
    }
    const std::size_t keep = static_cast<std::size_t>(h.cellCount / h.gridWidth);
    const std::size_t first =
        keep == 0 ? 0 : static_cast<std::size_t>(h.lineRow() - h.bandFirstRow);
    return sweep.restoreColumns(h.bandFirstRow, first, keep, checkpoint.cells.data());
}

}  // namespace zantir
