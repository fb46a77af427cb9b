#pragma once

#include <atomic>
#include <cstdint>

#include "render/column_source.h"

namespace zantir {

// The grid columns of a block, handed out a few at a time to whichever thread comes free: a
// column's rays depend on each other, so the dearest columns decide when the block ends, and
// handing out small runs keeps every thread busy until the last ones.
// Another party may take back the columns not handed out yet, to trace them elsewhere.
class ColumnQueue final : public ColumnSource {
  public:
    ColumnQueue(int begin, int end) : range(pack(begin, end)) {}

    // The next run of at most `most` columns. A thread takes a few neighbours at a time: the
    // colours of neighbouring columns share cache lines, which threads writing them side by
    // side would pass to and fro with every pixel.
    Run take(int most) override {
        if (isClosed()) return {};
        std::uint64_t now = range.load(std::memory_order_relaxed);
        for (;;) {
            const int next = first(now);
            if (next >= last(now)) return {};
            const int end = next + most < last(now) ? next + most : last(now);
            if (range.compare_exchange_weak(now, pack(end, last(now)), std::memory_order_relaxed)) {
                return {next, end};
            }
        }
    }
    // Ends the queue at `end`, or at the first column not handed out when that lies beyond:
    // the columns from the returned end on are no longer this queue's.
    int shrinkTo(int end) {
        std::uint64_t now = range.load(std::memory_order_relaxed);
        for (;;) {
            const int cut = end < first(now) ? first(now) : (end < last(now) ? end : last(now));
            if (range.compare_exchange_weak(now, pack(first(now), cut),
                                            std::memory_order_relaxed)) {
                return cut;
            }
        }
    }
    // The columns not handed out yet: [next(), end()).
    int next() const { return first(range.load(std::memory_order_relaxed)); }
    int end() const { return last(range.load(std::memory_order_relaxed)); }

  private:
    // The next column and the end in one word, so that a take and a shrink never cross.
    static std::uint64_t pack(int next, int end) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(next)) << 32 |
               static_cast<std::uint32_t>(end);
    }
    static int first(std::uint64_t value) { return static_cast<int>(value >> 32); }
    static int last(std::uint64_t value) {
        return static_cast<int>(static_cast<std::uint32_t>(value));
    }

    std::atomic<std::uint64_t> range;
};

}  // namespace zantir
