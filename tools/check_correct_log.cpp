// Compares the correctly rounded logarithm with MPFR on N random inputs (default 20 million) over
// the whole positive range, near 1 and among subnormals; prints the mismatches and how many
// inputs the fast stage left to the exact one. Exits 1 on any mismatch.
// Usage: check_correct_log [N]
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "math/correct_log.h"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 20000000;
    std::mt19937_64 random(42);
    mpfr_t v;
    mpfr_init2(v, 53);
    long wrong = 0, undecided = 0;
    for (long i = 0; i < count; ++i) {
        double x;
        switch (i % 4) {
            case 0:
            case 1:
                x = std::bit_cast<double>(random() % 0x7ff0000000000000);
                break;
            case 2:
                x = 1.0 + std::ldexp(static_cast<double>(random() >> 11), -53 - (i / 4) % 60);
                break;
            default:
                x = std::bit_cast<double>(random() % (std::uint64_t{1} << 52) + 1);
                break;
        }
        mpfr_set_d(v, x, MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        double expected = mpfr_get_d(v, MPFR_RNDN), fast;
        if (!zantir::math::logFast(x, fast)) ++undecided;
        if (zantir::math::log(x) != expected) {
            ++wrong;
            std::printf("log(%a) = %a, correctly rounded %a\n", x, zantir::math::log(x), expected);
        }
    }
    std::printf("%ld inputs, %ld not correctly rounded, %ld left to the exact stage\n", count,
                wrong, undecided);
    mpfr_clear(v);
    return wrong == 0 ? 0 : 1;
}
