#pragma once

#include <atomic>

namespace zantir {

// The grid columns of a block, handed out one at a time to whichever lane of whichever thread
// comes free: a column's rays depend on each other, so the dearest columns decide when the
// block ends, and handing out single columns keeps every thread busy until the last ones.
class ColumnQueue {
  public:
    ColumnQueue(int begin, int end) : next(begin), end(end) {}
    ColumnQueue(const ColumnQueue&) = delete;
    ColumnQueue& operator=(const ColumnQueue&) = delete;

    // The next column, or -1 when none is left.
    int take() {
        if (isClosed()) return -1;
        const int column = next.fetch_add(1, std::memory_order_relaxed);
        return column < end ? column : -1;
    }
    // No column is handed out any more, and the tracers end at their next pixel.
    void close() { closed.store(true, std::memory_order_relaxed); }
    bool isClosed() const { return closed.load(std::memory_order_relaxed); }

  private:
    std::atomic<int> next;
    const int end;
    std::atomic<bool> closed{false};
};

}  // namespace zantir
