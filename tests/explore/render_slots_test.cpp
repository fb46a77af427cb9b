#include "explore/render_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zantir {
namespace {

using std::chrono::milliseconds;

TEST(RenderSlots, ANewerRenderOfAClientStopsTheOlderRunningOrWaiting) {
    RenderSlots slots(1);
    bool stopped = true;
    auto running = slots.acquire("page", milliseconds(0), stopped);
    ASSERT_TRUE(running);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(running->slot(), 0);

    // Another client waits for the one slot; a newer render of that client takes its place.
    std::atomic<bool> waiterDone{false};
    bool waiterStopped = false;
    bool waiterGot = true;
    std::thread waiter([&] {
        waiterGot = slots.acquire("other", milliseconds(600000), waiterStopped) != nullptr;
        waiterDone = true;
    });
    // Asked again until the waiter has registered and given up. Each newer one times out, or
    // is itself stopped by the waiter when that registers after it.
    for (int i = 0; i < 60000 && !waiterDone; ++i) {
        bool newerStopped = false;
        EXPECT_FALSE(slots.acquire("other", milliseconds(1), newerStopped));
    }
    waiter.join();
    EXPECT_FALSE(waiterGot);
    EXPECT_TRUE(waiterStopped);

    // The running render of "page" is stopped by the next one of "page".
    EXPECT_FALSE(running->stopped());
    bool busyStopped = true;
    EXPECT_FALSE(slots.acquire("page", milliseconds(1), busyStopped));
    EXPECT_FALSE(busyStopped) << "it timed out waiting for the slot: not stopped";
    EXPECT_TRUE(running->stopped());
    EXPECT_EQ(slots.active(), 1);
    running.reset();
    EXPECT_EQ(slots.active(), 0);
}

TEST(RenderSlots, RendersWithoutAClientNeverStopEachOtherAndShutStopsAll) {
    RenderSlots slots(2);
    bool stopped = false;
    auto a = slots.acquire("", milliseconds(0), stopped);
    auto b = slots.acquire("", milliseconds(0), stopped);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->slot(), b->slot());
    EXPECT_FALSE(a->stopped() || b->stopped());
    slots.shut();
    EXPECT_TRUE(a->stopped() && b->stopped());
    EXPECT_FALSE(slots.acquire("", milliseconds(0), stopped));
}

}  // namespace
}  // namespace zantir
