#pragma once

#include <optional>
#include <string>

#include "scene/scene_params.h"

namespace zantir {

// The parameter file that reads back into exactly these parameters: every number to the bit
// (NaN payloads aside), the flags through the keywords that set them, one entry a line in the
// order of the keyword table, ended by END. Names that are empty and keywords whose flag is
// clear are left out. Empty when the parameters have no such file: a name with white space or
// a NUL byte, a flag set without its name, or a value that only a keyword whose flag is clear
// could have set. The resume switch is the command line's and is not written.
std::optional<std::string> parameterText(const SceneParams& params);

// Writes parameterText to the file; false when there is none or the file cannot be written.
bool writeParameterFile(const std::string& path, const SceneParams& params);

}  // namespace zantir
