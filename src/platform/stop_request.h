#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/break_key.h"

namespace zantir {

// How long the rays being traced go on after the break key: long enough for a block of lines
// (sized for about a tenth of a second) to end, so that the stop keeps its lines and takes its
// checkpoint after them; short enough that a stop inside a ray of minutes stays prompt.
inline constexpr std::chrono::milliseconds kStopGrace{500};

// A request to stop rendering. A command-line run is stopped by the break key; a render that a
// newer one replaces (a preview) is stopped by a flag of its own. Rendering only polls it, so it
// may be raised by a signal handler or by another thread at any moment.
class StopRequest {
  public:
    // The break key's request, with kStopGrace for the rays being traced.
    StopRequest() : StopRequest(breakFlag(), breakRaisedAt(), kStopGrace) {}
    // A request raised by a flag of its own, which gives the rays being traced up at once.
    explicit StopRequest(const std::atomic<int>& flag) : flag(&flag) {}
    // A request that counts in `requests`, first raised at `raisedAt` (monotonicNanoseconds(),
    // stored before `requests` shows it): the rays being traced go on for `grace` after it,
    // unless the request is raised a second time.
    StopRequest(const std::atomic<int>& requests, const std::atomic<std::int64_t>& raisedAt,
                std::chrono::nanoseconds grace)
        : flag(&requests), raisedAt(&raisedAt), grace(grace) {}

    // Seen between lines: no new line is begun.
    bool raised() const { return flag->load(std::memory_order_relaxed) != 0; }
    // Seen by the rays: whether the ones being traced are to be given up. Reads the clock only
    // once the request is raised.
    bool givesUpRays() const { return raised() && graceIsOver(); }
    // Whether the request came again (Ctrl-C pressed twice): what the stop would still do, such
    // as its checkpoint, is given up too.
    bool raisedAgain() const { return flag->load(std::memory_order_relaxed) >= 2; }

  private:
    bool graceIsOver() const;

    const std::atomic<int>* flag;
    const std::atomic<std::int64_t>* raisedAt = nullptr;  // null: no grace
    std::chrono::nanoseconds grace{0};
};

}  // namespace zantir
