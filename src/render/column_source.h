#pragma once

#include <atomic>

namespace zantir {

// Hands the grid columns of a block to the tracers, a run of neighbours at a time, and hears
// when a column's rows are traced. The tracers stop taking columns, and end at their next
// pixel, once the source is closed.
class ColumnSource {
  public:
    // A run of columns [begin, end) handed out at once; begin is -1 when none was left.
    struct Run {
        int begin = -1;
        int end = -1;
        bool empty() const { return begin >= end; }
    };

    ColumnSource() = default;
    ColumnSource(const ColumnSource&) = delete;
    ColumnSource& operator=(const ColumnSource&) = delete;
    virtual ~ColumnSource() = default;

    // The next run of at most `most` columns.
    virtual Run take(int most) = 0;
    // Every row of `column` in the block is traced: its rays and its carves are written.
    virtual void finished(int column) { static_cast<void>(column); }

    // No column is handed out any more, and the tracers end at their next pixel.
    void close() { closed.store(true, std::memory_order_relaxed); }
    bool isClosed() const { return closed.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> closed{false};
};

}  // namespace zantir
