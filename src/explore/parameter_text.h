#pragma once

#include <string>
#include <vector>

#include "scene/keyword_table.h"
#include "scene/scene_params.h"

namespace zantir {

// Whether a parameter file of these parameters names the keyword: the file keywords only when
// they name a file, the view keywords of the view form in use, the background when it is set.
bool keywordIsWritten(const Keyword& keyword, const SceneParams& params);

// The keyword's values as the parameter file writes them: integers in decimal, reals with 17
// and colour components with 9 significant digits, so that reading them back gives the very
// same numbers.
std::vector<std::string> keywordValues(const Keyword& keyword, const SceneParams& params);

// A parameter file that reads back into these parameters: one keyword per line, then END.
std::string parameterText(const SceneParams& params);

}  // namespace zantir
