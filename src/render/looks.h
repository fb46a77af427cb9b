#pragma once

#include <array>

#include "geometry/color.h"

namespace zantir {

// How the picture is coloured beyond the material and the lights: colour from the orbit, a fill
// light from the sky, fog and the output's gamma. All off by default; the renderer then shades
// exactly as without them.
struct Looks {
    int orbitMode = 0;               // 0 off, 1 orbit trap, 2 smooth escape count
    float orbitMix = 0.0f;           // 0 the material's colour, 1 the palette's
    std::array<Color, 4> palette{};  // stops at 0, 1/4, 1/2 and 3/4 of a cycle
    double skyStrength = 0.0;        // 0 for no sky light
    Color skyColor;                  // the sky light's colour
    double fogDensity = 0.0;         // per view-frame unit of distance; 0 for no fog
    Color fogColor;                  // what the fog blends towards
    double gamma = 1.0;              // 1: no encoding at output

    bool colorsSurface() const { return orbitMode != 0 && orbitMix != 0; }
    bool lightsSurface() const { return colorsSurface() || skyStrength != 0; }
};

}  // namespace zantir
