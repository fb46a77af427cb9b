#include "platform/monotonic_clock.h"

#include <time.h>

#include <chrono>

namespace zantir {

long long MonotonicClock::seconds() const {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

double MonotonicClock::preciseSeconds() const {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

std::int64_t monotonicNanoseconds() {
    // clock_gettime is async-signal-safe, which the steady clock does not promise to be; on
    // this system both read CLOCK_MONOTONIC.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace zantir
