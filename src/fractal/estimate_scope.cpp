#include "fractal/estimate_scope.h"

#include <cfenv>

namespace zantir {

#ifdef ZANTIR_DIRECT_FP_FLAGS

namespace {

#ifdef ZANTIR_FP_MXCSR
// The MXCSR flag bits and the <cfenv> exception bits are the same on x86-64.
static_assert(_MM_EXCEPT_INVALID == FE_INVALID && _MM_EXCEPT_DIV_ZERO == FE_DIVBYZERO &&
              _MM_EXCEPT_OVERFLOW == FE_OVERFLOW);
constexpr unsigned kFaultMasks = _MM_MASK_INVALID | _MM_MASK_DIV_ZERO | _MM_MASK_OVERFLOW;
#else
// FPCR's trap enables of invalid, division by zero and overflow (IOE, DZE, OFE), which are
// FPSR's flag bits moved up by 8.
constexpr unsigned kFaultTraps = (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) << 8;
#endif

}  // namespace

// The caller's mode with the three traps masked and every flag cleared.
EstimateScope::EstimateScope() : saved(current()), masked(saved) {
#ifdef ZANTIR_FP_MXCSR
    masked.control = (saved.control | kFaultMasks) & ~static_cast<unsigned>(_MM_EXCEPT_MASK);
#else
    masked.control = saved.control & ~kFaultTraps;
    masked.status = saved.status & ~static_cast<unsigned>(FE_ALL_EXCEPT);
#endif
    enter(masked);
}

EstimateScope::~EstimateScope() {
    checkCaller();
    enter(saved);
}

void EstimateScope::raiseInCallerMode(unsigned flags) {
    enter(saved);
    // Ends the process where the caller traps these faults; otherwise leaves them raised.
    std::feraiseexcept(static_cast<int>(flags));
    saved = current();
    enter(masked);
}

#else

EstimateScope::EstimateScope() = default;
EstimateScope::~EstimateScope() = default;

void EstimateScope::raiseInCallerMode(unsigned flags) {
    std::feraiseexcept(static_cast<int>(flags));
}

#endif

}  // namespace zantir
