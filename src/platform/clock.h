#pragma once

namespace zantir {

// Elapsed time for the calculation report.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock, in whole seconds.
    virtual long long seconds() const = 0;
    // Seconds on a monotonic clock, with the fraction (for progress estimates).
    virtual double preciseSeconds() const = 0;
};

}  // namespace zantir
