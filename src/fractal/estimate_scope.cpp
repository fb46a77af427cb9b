#include "fractal/estimate_scope.h"

#include <cfenv>

namespace zantir {

#ifdef ZANTIR_USE_MXCSR

// The MXCSR flag bits and the <cfenv> exception bits are the same on x86-64.
static_assert(_MM_EXCEPT_INVALID == FE_INVALID && _MM_EXCEPT_DIV_ZERO == FE_DIVBYZERO &&
              _MM_EXCEPT_OVERFLOW == FE_OVERFLOW);

namespace {
constexpr unsigned kFaultMasks = _MM_MASK_INVALID | _MM_MASK_DIV_ZERO | _MM_MASK_OVERFLOW;
}

EstimateScope::EstimateScope()
    : saved(_mm_getcsr()), masked((saved | kFaultMasks) & ~static_cast<unsigned>(_MM_EXCEPT_MASK)) {
    _mm_setcsr(masked);
}

EstimateScope::~EstimateScope() {
    checkCaller();
    _mm_setcsr(saved);
}

void EstimateScope::raiseInCallerMode(unsigned flags) {
    _mm_setcsr(saved);
    // Ends the process where the caller traps these faults; otherwise leaves them raised.
    std::feraiseexcept(static_cast<int>(flags));
    saved = _mm_getcsr();
    _mm_setcsr(masked);
}

#else

EstimateScope::EstimateScope() = default;
EstimateScope::~EstimateScope() = default;

void EstimateScope::raiseInCallerMode(unsigned flags) {
    std::feraiseexcept(static_cast<int>(flags));
}

#endif

}  // namespace zantir
