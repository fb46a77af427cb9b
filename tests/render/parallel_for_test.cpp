#include "render/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <vector>

namespace zantir {
namespace {

TEST(ParallelFor, CallsEveryIndexOnceWithTheCallersRoundingMode) {
    // The pool's threads are started (and take the mode then in force) before the mode
    // changes: from then on each worker must take the mode from the caller.
    parallelFor(7, 7, [](int) {});
    for (int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        const int saved = std::fegetround();
        ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
        std::vector<std::atomic<int>> calls(200);
        std::vector<int> modes(200, -1);
        parallelFor(threads, 200, [&](int k) {
            calls[k].fetch_add(1);
            modes[k] = std::fegetround();
        });
        std::fesetround(saved);
        for (int k = 0; k < 200; ++k) {
            EXPECT_EQ(calls[k].load(), 1) << k;
            EXPECT_EQ(modes[k], FE_DOWNWARD) << k;
        }
    }
}

TEST(ParallelFor, NothingToDoCallsNothing) {
    bool called = false;
    parallelFor(3, 0, [&](int) { called = true; });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zantir
