#pragma once

#include <atomic>

#include "platform/break_key.h"

namespace zantir {

// A request to stop rendering. A command-line run is stopped by the break key; a render that a
// newer one replaces (a preview) is stopped by a flag of its own. Rendering only polls it, so it
// may be raised by a signal handler or by another thread at any moment.
class StopRequest {
  public:
    // The break key's request.
    StopRequest() : flag(&breakFlag()) {}
    explicit StopRequest(const std::atomic<int>& flag) : flag(&flag) {}

    bool raised() const { return flag->load(std::memory_order_relaxed) != 0; }

  private:
    const std::atomic<int>* flag;
};

}  // namespace zantir
