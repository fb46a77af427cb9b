/*
 * Evaluates a closed Catmull-Rom curve through four colours, channel by channel: the position is
 * wrapped into one cycle, the cycle picks the segment between two neighbouring stops, and the
 * remainder is the place within it.
 */
#include "render/palette.h"

#include <cmath>

namespace zantir {

namespace {

float catmullRom(float p0, float p1, float p2, float p3, float f) {
    const float a = 2 * p1;
    const float b = p2 - p0;
    const float c = 2 * p0 - 5 * p1 + 4 * p2 - p3;
    const float d = 3 * (p1 - p2) + p3 - p0;
    return 0.5f * (a + f * (b + f * (c + f * d)));
}

}  // namespace

Color paletteColor(const std::array<Color, 4>& stops, double position) {
    // Position -0.1 wraps to 0.9 and scales to 3.6: stop 3, f 0.6, with stops 2, 3, 0 and 1 as p0
    // to p3.
    const double cycle = position - std::floor(position);  // 0 <= cycle < 1
    const double scaled = cycle * 4;
    int stop = static_cast<int>(scaled);
    if (stop > 3) stop = 3;  // a cycle a hair below 1 can round to 4
    const float f = static_cast<float>(scaled - stop);
    const Color& p0 = stops[static_cast<std::size_t>((stop + 3) & 3)];
    const Color& p1 = stops[static_cast<std::size_t>(stop)];
    const Color& p2 = stops[static_cast<std::size_t>((stop + 1) & 3)];
    const Color& p3 = stops[static_cast<std::size_t>((stop + 2) & 3)];
    return Color{catmullRom(p0.r, p1.r, p2.r, p3.r, f), catmullRom(p0.g, p1.g, p2.g, p3.g, f),
                 catmullRom(p0.b, p1.b, p2.b, p3.b, f)};
}

}  // namespace zantir
