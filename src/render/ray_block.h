#pragma once

#include <cstddef>

#include "geometry/color.h"

namespace zantir {

// Grid rows [firstRow, firstRow + rows) of a run of columns from `firstColumn` on, and where
// their colours go: the ray of (c, r) to rays[(r - firstRow) * rowStride + c - firstColumn].
struct RayBlock {
    int firstRow = 0;
    int rows = 0;
    Color* rays = nullptr;
    std::size_t rowStride = 0;
    int firstColumn = 0;

    Color& colour(int column, int row) const {
        return rays[static_cast<std::size_t>(row - firstRow) * rowStride +
                    static_cast<std::size_t>(column - firstColumn)];
    }
};

}  // namespace zantir
