/*
 * Gives tests the correctly rounded double of log, sin or cos; each goes through apply(), which
 * overwrites the one MPFR variable the object owns.
 */
#pragma once

#ifdef ZANTIR_HAVE_MPFR
#include <mpfr.h>

namespace zantir {

// The correctly rounded values that MPFR guarantees, for doubles in and out.
class MpfrReference {
  public:
    // 53 bits is a double's precision, so a result in the normal range is rounded once, by f.
    MpfrReference() { mpfr_init2(value, 53); }
    ~MpfrReference() { mpfr_clear(value); }
    // A copy would clear the same mpfr_t a second time.
    MpfrReference(const MpfrReference&) = delete;
    MpfrReference& operator=(const MpfrReference&) = delete;

    double log(double x) { return apply(mpfr_log, x); }
    double sin(double x) { return apply(mpfr_sin, x); }
    double cos(double x) { return apply(mpfr_cos, x); }

  private:
    double apply(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x) {
        mpfr_set_d(value, x, MPFR_RNDN);
        f(value, value, MPFR_RNDN);
        return mpfr_get_d(value, MPFR_RNDN);
    }
    mpfr_t value;
};

}  // namespace zantir
#endif
