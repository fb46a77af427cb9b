#include "render/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace zantir {
namespace {

const std::array<Color, 4> kStops = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f, 0.5f}}};

float gap(const Color& a, const Color& b) {
    return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
}

TEST(Palette, PassesThroughEachStopAndRepeatsEveryCycle) {
    for (int i = 0; i < 4; ++i) {
        for (double cycle : {0.0, 1.0, -3.0, 17.0}) {
            const Color c = paletteColor(kStops, cycle + i * 0.25);
            EXPECT_LT(gap(c, kStops[static_cast<std::size_t>(i)]), 1e-5f) << i << " " << cycle;
        }
    }
    // The last stretch bends back into the first stop.
    EXPECT_LT(gap(paletteColor(kStops, 0.999999), kStops[0]), 1e-4f);
}

TEST(Palette, HasNoJumpsOrKinks) {
    // Neighbouring positions give neighbouring colours, and the colour's slope changes
    // smoothly across the stops too.
    const double h = 1e-4;
    for (double t = -0.5; t < 1.5; t += 0.01) {
        const Color a = paletteColor(kStops, t - h);
        const Color b = paletteColor(kStops, t);
        const Color c = paletteColor(kStops, t + h);
        EXPECT_LT(gap(a, b), 1e-2f) << t;
        const float bend =
            std::fabs((c.r - b.r) - (b.r - a.r)) + std::fabs((c.g - b.g) - (b.g - a.g));
        EXPECT_LT(bend, 1e-3f) << t;
    }
}

}  // namespace
}  // namespace zantir
