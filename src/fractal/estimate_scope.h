#pragma once

#if defined(__x86_64__) && defined(__SSE2__)
#include <xmmintrin.h>
#define ZANTIR_USE_MXCSR 1
#endif

namespace zantir {

// While alive, the invalid, divide-by-zero and overflow traps are masked in the calling thread
// and the estimates made through it only read the sticky flags: switching the control register
// around every estimate costs more than many of the estimates themselves. A flag an estimate
// finds on entry, or the scope on exit, was raised by the caller's own arithmetic; it is raised
// again in the caller's mode, where the caller's traps make it the fault it always was.
class EstimateScope {
  public:
    EstimateScope();
    ~EstimateScope();
    EstimateScope(const EstimateScope&) = delete;
    EstimateScope& operator=(const EstimateScope&) = delete;

#ifdef ZANTIR_USE_MXCSR
    static constexpr unsigned kFaultFlags =
        _MM_EXCEPT_INVALID | _MM_EXCEPT_DIV_ZERO | _MM_EXCEPT_OVERFLOW;
    // A fault flag is set.
    static bool faulted() {
        return (_mm_getcsr() & kFaultFlags) != 0;
    }
    // Clears the flags after a fault that an estimate has mended.
    void clear() const {
        _mm_setcsr(masked);
    }
    // Raises a pending fault of the caller's arithmetic, if any (before an estimate reads flags).
    void checkCaller() {
        if (faulted()) raiseInCallerMode(_mm_getcsr() & kFaultFlags);
    }
    // Raises `flags` (FE_ values) as the caller's mode treats them; the scope stays masked.
    void raiseInCallerMode(unsigned flags);

  private:
    unsigned saved;
    unsigned masked;
#else
  public:
    void raiseInCallerMode(unsigned flags);
#endif
};

}  // namespace zantir
