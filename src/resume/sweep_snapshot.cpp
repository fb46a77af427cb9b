#include "resume/sweep_snapshot.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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
    // column's carves reached still hold the initial depth and are not stored.
    const std::vector<float>& cells = sweep.bandCells();
    const std::size_t rowCount = static_cast<std::size_t>(header.bandRowCount);
    const std::size_t first = static_cast<std::size_t>(header.lineRow() - header.bandFirstRow);
    std::size_t end = first;  // one past the deepest touched row
    const float initial = header.initialDepth;
    // A fresh band (the opening checkpoint's) is untouched all the way down: each column is
    // passed over in blocks that hold the initial depth's bits throughout (equal bits are equal
    // depths, a NaN aside), and searched cell by cell from the first block that does not.
    constexpr std::size_t kBlock = 64;
    float untouched[kBlock];
    std::fill(std::begin(untouched), std::end(untouched), initial);
    const bool blocks = initial == initial;
    for (std::size_t c = 0; c < static_cast<std::size_t>(header.gridWidth); ++c) {
        const float* column = cells.data() + c * rowCount;
        std::size_t k = rowCount;
        while (blocks && k >= end + kBlock &&
               std::memcmp(column + k - kBlock, untouched, sizeof untouched) == 0) {
            k -= kBlock;
        }
        for (; k > end; --k) {
            if (column[k - 1] != initial) {
                end = k;
                break;
            }
        }
    }
    header.cellCount = static_cast<std::uint64_t>(end - first) * header.gridWidth;
    return header;
}

SweepCheckpoint captureSweep(const CheckpointHeader& identity, const SweepBuffer& sweep) {
    SweepCheckpoint checkpoint;
    checkpoint.header = describeSweep(identity, sweep);
    const CheckpointHeader& h = checkpoint.header;
    if (h.cellCount == 0) return checkpoint;
    const std::size_t rowCount = static_cast<std::size_t>(h.bandRowCount);
    const std::size_t first = static_cast<std::size_t>(h.lineRow() - h.bandFirstRow);
    const std::size_t keep = static_cast<std::size_t>(h.cellCount / h.gridWidth);
    const float* band = sweep.bandCells().data();
    // Appended column by column: the copy is the only pass over the new cells.
    checkpoint.cells.reserve(static_cast<std::size_t>(h.cellCount));
    for (std::size_t c = 0; c < static_cast<std::size_t>(h.gridWidth); ++c) {
        const float* column = band + c * rowCount + first;
        checkpoint.cells.insert(checkpoint.cells.end(), column, column + keep);
    }
    return checkpoint;
}

bool saveSweepBand(const std::string& path, const CheckpointHeader& header,
                   const SweepBuffer& sweep, std::string& error) {
    const std::size_t first =
        header.cellCount == 0 ? 0
                              : static_cast<std::size_t>(header.lineRow() - header.bandFirstRow);
    return saveSweepCheckpoint(path, header, sweep.bandCells().data(),
                               static_cast<std::size_t>(sweep.bandRowCount()), first, error);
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
