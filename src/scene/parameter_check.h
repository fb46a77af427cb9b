#pragma once

#include "platform/console.h"
#include "scene/scene_params.h"

namespace zantir {

// Refuses parameters that leave the image undefined or a loop of the renderer endless, by the
// ranges of the keyword table and the rules that join keywords (the view window): prints one
// line naming the keyword and what is accepted for each problem, and returns false.
bool checkParameters(const SceneParams& params, Console& console);

}  // namespace zantir
