#pragma once

#include <atomic>

namespace zantir {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP play the part of the break key: the handler only sets
// a flag, which rendering polls. SIGPIPE is ignored.
void installBreakHandlers();
bool breakRequested();
void requestBreak();
void clearBreak();
// The flag itself, for those that poll it as a stop request.
const std::atomic<int>& breakFlag();

}  // namespace zantir
