#pragma once

#include <vector>

#include "platform/console.h"
#include "scene/scene_params.h"
#include "scene/scene_problem.h"

namespace zantir {

// What leaves the image undefined or a loop of the renderer endless, by the ranges of the
// keyword table and the rules that join keywords (the view window): one problem for each,
// naming the keyword, the entry at which the file gave it and what is accepted. Empty when the
// parameters can be rendered.
std::vector<SceneProblem> parameterProblems(const SceneParams& params);

// The same, each problem printed as a line on standard error; false when there was one.
bool checkParameters(const SceneParams& params, Console& console);

}  // namespace zantir
