#pragma once

#include <atomic>
#include <cstdint>

namespace zantir {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP play the part of the break key: the handler only counts
// the signal and notes when the first came, which rendering polls. SIGPIPE is ignored.
void installBreakHandlers();
bool breakRequested();
// Raises the request as a first signal does; raising it again changes nothing.
void requestBreak();
void clearBreak();
// The flag itself, for those that poll it as a stop request: the signals seen, up to two.
const std::atomic<int>& breakFlag();
// When the request was first raised, in monotonicNanoseconds(); set before the flag.
const std::atomic<std::int64_t>& breakRaisedAt();

}  // namespace zantir
