#pragma once

#include <cfenv>

#if defined(__x86_64__) && defined(__SSE2__)
#include <xmmintrin.h>
// Traps and flags in one register, MXCSR.
#define ZANTIR_DIRECT_FP_FLAGS 1
#define ZANTIR_FP_MXCSR 1
#elif defined(__aarch64__) && defined(__GNUC__)
// Traps in FPCR, flags in FPSR.
#define ZANTIR_DIRECT_FP_FLAGS 1
#define ZANTIR_FP_FPCR 1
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

#ifdef ZANTIR_DIRECT_FP_FLAGS
    // The flag bits of both registers are those of <cfenv>.
    static constexpr unsigned kFaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    // A fault flag is set.
    static bool faulted() {
        return (flags() & kFaultFlags) != 0;
    }
    // Clears the flags after a fault that an estimate has mended.
    void clear() const {
        enter(masked);
    }
    // Raises a pending fault of the caller's arithmetic, if any (before an estimate reads flags).
    void checkCaller() {
        if (faulted()) raiseInCallerMode(flags() & kFaultFlags);
    }
    // Raises `flags` (FE_ values) as the caller's mode treats them; the scope stays masked.
    void raiseInCallerMode(unsigned flags);

  private:
    // The traps and the flags, as the registers hold them.
    struct Mode {
        unsigned control = 0;
        unsigned status = 0;
    };
    static Mode current();
    static void enter(const Mode& mode);
    static unsigned flags();
    Mode saved;
    Mode masked;
#else
  public:
    void raiseInCallerMode(unsigned flags);
#endif
};

#ifdef ZANTIR_FP_MXCSR
inline unsigned EstimateScope::flags() {
    return _mm_getcsr() & _MM_EXCEPT_MASK;
}
inline EstimateScope::Mode EstimateScope::current() {
    return Mode{_mm_getcsr(), 0};
}
inline void EstimateScope::enter(const Mode& mode) {
    _mm_setcsr(mode.control);
}
#elif defined(ZANTIR_FP_FPCR)
inline unsigned EstimateScope::flags() {
    return __builtin_aarch64_get_fpsr() & FE_ALL_EXCEPT;
}
inline EstimateScope::Mode EstimateScope::current() {
    return Mode{__builtin_aarch64_get_fpcr(), __builtin_aarch64_get_fpsr()};
}
inline void EstimateScope::enter(const Mode& mode) {
    __builtin_aarch64_set_fpcr(mode.control);
    __builtin_aarch64_set_fpsr(mode.status);
}
#endif

}  // namespace zantir
