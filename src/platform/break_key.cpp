#include "platform/break_key.h"

#include <signal.h>

#include <atomic>

namespace zantir {

namespace {

// A signal handler may only touch a lock-free atomic.
std::atomic<int> flag{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onBreakSignal(int) {
    flag.store(1, std::memory_order_relaxed);
}

}  // namespace

void installBreakHandlers() {
    struct sigaction action = {};
    action.sa_handler = onBreakSignal;
    sigemptyset(&action.sa_mask);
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
    flag.store(1, std::memory_order_relaxed);
}

void clearBreak() {
    flag.store(0, std::memory_order_relaxed);
}

const std::atomic<int>& breakFlag() {
    return flag;
}

}  // namespace zantir
