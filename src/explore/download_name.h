#pragma once

#include <string>

#include "scene/scene_params.h"

namespace zantir {

// The name the explorer gives a download of the scene, without extension: its Julia constant
// and, from 1, the page's counter ("julia-c-0.2+0.8i-001"); 0 leaves the counter out. Only
// letters, digits and ".+-" appear, so the name stays in the current directory.
std::string downloadName(const SceneParams& params, int serial);

// The scene with the output names the explorer gives it: `name`.tga, and `name`.png and
// `name`.exr when the scene writes a PNG or an EXR; never a name of the query or of the
// starting scene.
SceneParams withOwnOutputs(const SceneParams& params, const std::string& name);

}  // namespace zantir
