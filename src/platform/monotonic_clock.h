#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace zantir {

// The steady clock: unaffected when the wall clock is set during a long render.
class MonotonicClock : public Clock {
  public:
    long long seconds() const override;
    double preciseSeconds() const override;
};

// Nanoseconds on the same clock. Safe to call from a signal handler.
std::int64_t monotonicNanoseconds();

}  // namespace zantir
