#pragma once

#include "platform/console.h"
#include "scene/scene_params.h"

namespace zantir {

// Refuses parameters that leave the image undefined or a loop of the renderer endless, by the
// ranges of the keyword table and the rules that join keywords (the view window): prints one
// line on standard error for each problem, naming the keyword, the entry at which the file gave
// it and what is accepted, and returns false.
bool checkParameters(const SceneParams& params, Console& console);

}  // namespace zantir
