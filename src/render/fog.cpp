/*
 * Blends a colour with the fog's by exponential decay: at density 0.5 and distance 2, kept is
 * exp(-1), about 0.37.
 */
#include "render/fog.h"

#include <cmath>

namespace zantir {

Color throughFog(const Color& seen, double density, const Color& fog, double distance) {
    const float kept = static_cast<float>(std::exp(-density * distance));
    const float lost = 1.0f - kept;
    return Color{kept * seen.r + lost * fog.r, kept * seen.g + lost * fog.g,
                 kept * seen.b + lost * fog.b};
}

}  // namespace zantir
