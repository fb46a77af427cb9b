#include "platform/monotonic_clock.h"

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

}  // namespace zantir
