#include "platform/break_key.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/monotonic_clock.h"

namespace zantir {

namespace {

// A signal handler may only touch a lock-free atomic.
std::atomic<int> flag{0};
std::atomic<std::int64_t> raisedAt{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// Counts a request, up to `most`. The time of the first is stored before the flag shows it.
void countRequest(int most) {
    int seen = flag.load(std::memory_order_relaxed);
    while (seen < most) {
        if (seen == 0) raisedAt.store(monotonicNanoseconds(), std::memory_order_relaxed);
        if (flag.compare_exchange_weak(seen, seen + 1, std::memory_order_release,
                                       std::memory_order_relaxed)) {
            return;
        }
    }
}

extern "C" void onBreakSignal(int) {
    const int saved = errno;
    // A second signal (Ctrl-C pressed again) asks for the rays being traced to be given up.
    countRequest(2);
    errno = saved;
}

}  // namespace

void installBreakHandlers() {
    struct sigaction action = {};
    action.sa_handler = onBreakSignal;
    // One handler at a time on this thread, so that two signals in a row count as two.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    // Reads and writes in progress resume instead of failing with EINTR, so a break never
    // turns into a reported write error.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal stops the run as SIGTERM does, keeping every complete line; unless
    // the run was started to outlive its terminal (nohup), which leaves SIGHUP ignored.
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
        sigaction(SIGHUP, &action, nullptr);
    }
    // A reader of the console that went away (`| head -1`) must not end a render: writes to
    // it fail quietly instead.
    signal(SIGPIPE, SIG_IGN);
}

bool breakRequested() {
    return flag.load(std::memory_order_relaxed) != 0;
}

void requestBreak() {
    countRequest(1);
}

void clearBreak() {
    flag.store(0, std::memory_order_relaxed);
    raisedAt.store(0, std::memory_order_relaxed);
}

const std::atomic<int>& breakFlag() {
    return flag;
}

const std::atomic<std::int64_t>& breakRaisedAt() {
    return raisedAt;
}

}  // namespace zantir
