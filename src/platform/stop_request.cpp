#include "platform/stop_request.h"

#include "platform/monotonic_clock.h"

namespace zantir {

bool StopRequest::graceIsOver() const {
    if (raisedAt == nullptr) return true;
    // Acquire: the time of the first request was stored before the count that shows it.
    if (flag->load(std::memory_order_acquire) >= 2) return true;  // raisedAgain()
    const std::int64_t since = monotonicNanoseconds() - raisedAt->load(std::memory_order_relaxed);
    return since >= grace.count();
}

}  // namespace zantir
