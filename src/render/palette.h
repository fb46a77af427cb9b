#pragma once

#include <array>

#include "geometry/color.h"

namespace zantir {

// The colour at `position` of a cyclic palette whose four stops lie at 0, 1/4, 1/2 and 3/4 of a
// cycle of length 1: a Catmull-Rom curve through the stops, so the colour passes through each
// stop and turns smoothly there. Any finite position; a channel may overshoot its stops a
// little, as the curve bends through them.
Color paletteColor(const std::array<Color, 4>& stops, double position);

}  // namespace zantir
