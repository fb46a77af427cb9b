#pragma once

#include <string>

#include "explore/scene_query.h"
#include "scene/scene_params.h"

namespace zantir {

// The keyword table and the starting scene as JSON, for the page to build its controls from:
// {"keywords":[{"name","kind","count","values","range","default","meaning","given","value"}...],
//  "width","height","texture","maxRays"}. kind is text, int, real, vec3, color or quat.
std::string keywordJson(const SceneParams& start, const QueryLimits& limits);

// The text as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace zantir
