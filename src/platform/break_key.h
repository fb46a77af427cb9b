#pragma once

#include <atomic>

namespace zantir {

// Ctrl-C (SIGINT) and SIGTERM play the part of the break key: the handler only sets a flag,
// which the output writer polls once per written line.
void installBreakHandlers();
bool breakRequested();
void requestBreak();
void clearBreak();
// The flag itself, for those that poll it as a stop request.
const std::atomic<int>& breakFlag();

}  // namespace zantir
