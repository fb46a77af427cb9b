#pragma once

#include <cfenv>

namespace zantir {

// While alive, floating-point faults raise flags instead of traps, so that setup can find out
// whether a computation would fault without ending the process. Restores the traps on exit.
class FpTrapMask {
  public:
    FpTrapMask() { std::feholdexcept(&saved); }
    ~FpTrapMask() { std::fesetenv(&saved); }
    FpTrapMask(const FpTrapMask&) = delete;
    FpTrapMask& operator=(const FpTrapMask&) = delete;

    bool faulted() const { return std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0; }

  private:
    std::fenv_t saved;
};

}  // namespace zantir
