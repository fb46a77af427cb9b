// The renderer with every logarithm of the estimate audited: linked with
// -Wl,--wrap=<zantir::math::log>, so each call computes both the correctly rounded value and the
// C library's, and where they differ MPFR says which one is right. At exit it prints how many
// calls differed and how many of those the C library had right (0 unless this log is wrong).
// Usage: log_audit scene.par  (as zantir)
#include <mpfr.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zantir::math {
double __real__ZN6zantir4math3logEd(double x) asm("__real__ZN6zantir4math3logEd");
}

namespace {

std::atomic<long> calls{0}, differing{0}, libraryRight{0};
std::mutex printing;

struct Report {
    ~Report() {
        std::fprintf(stderr,
                     "log audit: %ld calls, %ld differ from the C library, %ld of them "
                     "with the C library correctly rounded\n",
                     calls.load(), differing.load(), libraryRight.load());
    }
} report;

double correctlyRounded(double x) {
    mpfr_t v;
    mpfr_init2(v, 53);
    mpfr_set_d(v, x, MPFR_RNDN);
    mpfr_log(v, v, MPFR_RNDN);
    double r = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);
    return r;
}

}  // namespace

extern "C" double __wrap__ZN6zantir4math3logEd(double x) {
    double mine = zantir::math::__real__ZN6zantir4math3logEd(x);
    double library = std::log(x);
    calls.fetch_add(1, std::memory_order_relaxed);
    if (mine != library && !(std::isnan(mine) && std::isnan(library))) {
        differing.fetch_add(1, std::memory_order_relaxed);
        double exact = correctlyRounded(x);
        if (library == exact) libraryRight.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(printing);
        std::fprintf(stderr, "log(%a): correctly rounded %a, this log %a, C library %a\n", x, exact,
                     mine, library);
    }
    return mine;
}
