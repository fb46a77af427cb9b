// The orbit values the colouring reads, against orbits iterated directly.

#include "fractal/orbit_trap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace zantir {
namespace {

constexpr double kBailout = 10000.0;

TEST(OrbitTrap, AFixedPointTrapsAtItsOwnModulusAndNeverEscapes) {
    // z = (1 - sqrt(1 - 4c)) / 2 solves z^2 + c = z: its orbit stands still.
    for (double c : {0.2, -0.5, 0.25}) {
        SCOPED_TRACE(c);
        const double fixed = (1 - std::sqrt(1 - 4 * c)) / 2;
        const OrbitValues v =
            orbitValues(Quaternion{fixed, 0, 0, 0}, Quaternion{c, 0, 0, 0}, 40, kBailout);
        EXPECT_NEAR(v.trap, std::fabs(fixed), 1e-12);
        EXPECT_EQ(v.smoothCount, 40.0);
    }
}

TEST(OrbitTrap, AgreesWithTheComplexOrbitInAPlaneThroughTheRealAxis) {
    // With two of the imaginary parts 0 the quaternion iteration is the complex one, in the i
    // plane and in the j plane alike.
    struct Case {
        std::complex<double> z, c;
    };
    const Case cases[] = {{{0.3, 0.5}, {-0.2, 0.8}},
                          {{1.1, -0.4}, {-0.2, 0.8}},
                          {{0.0, 0.9}, {0.3, 0.1}},
                          {{2.0, 1.0}, {-1.0, 0.0}}};
    for (const Case& k : cases) {
        std::complex<double> z = k.z;
        double smallest = std::abs(z);
        double count = 30;
        for (int n = 0; n < 30; ++n) {
            if (std::norm(z) > kBailout) {
                count = n + 1 - std::log2(std::log(std::abs(z)));
                break;
            }
            z = z * z + k.c;
            smallest = std::min(smallest, std::abs(z));
        }
        const OrbitValues inI = orbitValues(Quaternion{k.z.real(), k.z.imag(), 0, 0},
                                            Quaternion{k.c.real(), k.c.imag(), 0, 0}, 30, kBailout);
        const OrbitValues inJ = orbitValues(Quaternion{k.z.real(), 0, k.z.imag(), 0},
                                            Quaternion{k.c.real(), 0, k.c.imag(), 0}, 30, kBailout);
        for (const OrbitValues& v : {inI, inJ}) {
            EXPECT_NEAR(v.trap, smallest, 1e-12) << k.z;
            EXPECT_NEAR(v.smoothCount, count, 1e-9) << k.z;
        }
    }
}

TEST(OrbitTrap, TheSmoothCountFallsByOneAlongTheOrbit) {
    // The count of z^2 + c is the count of z less one, up to the bailout's small error; so the
    // count has no steps between whole iterations.
    const Quaternion c{-0.2, 0.8, 0.1, 0};
    for (double x = 0.9; x < 1.6; x += 0.05) {
        const Quaternion z{x, 0.3, -0.2, 0};
        const OrbitValues here = orbitValues(z, c, 60, kBailout);
        const OrbitValues next = orbitValues(square(z) + c, c, 60, kBailout);
        ASSERT_LT(here.smoothCount, 60) << x;
        EXPECT_NEAR(here.smoothCount - next.smoothCount, 1.0, 0.01) << x;
    }
}

}  // namespace
}  // namespace zantir
