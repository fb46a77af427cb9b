#pragma once

#include "geometry/color.h"

namespace zantir {

// The colour seen through `distance` (view-frame units) of fog of `density` and colour `fog`:
// the share exp(-density * distance) of `seen` gets through, the rest is the fog's.
Color throughFog(const Color& seen, double density, const Color& fog, double distance);

}  // namespace zantir
