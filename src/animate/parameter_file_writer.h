#pragma once

#include <string>

#include "scene/scene_params.h"

namespace zantir {

// A parameter file that reads back into the same parameters, bit for bit: every keyword in
// table order with its values (reals as %.17g), leaving out the view window form and the
// texture that were not given, and empty file names; ended by END.
std::string writeParameterFile(const SceneParams& params);

}  // namespace zantir
