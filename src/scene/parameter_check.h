#pragma once

#include "platform/console.h"
#include "scene/scene_params.h"

namespace zantir {

// The largest magnitude accepted for any real value of the parameter file. Far beyond any
// sensible scene, and small enough that no product or square of the renderer can overflow.
inline constexpr double kMaxMagnitude = 1e30;

// Refuses parameters that leave the image undefined or a loop of the renderer endless: prints
// one line naming the keyword and what is accepted for each problem, and returns false.
bool checkParameters(const SceneParams& params, Console& console);

}  // namespace zantir
