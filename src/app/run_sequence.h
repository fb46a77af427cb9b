#pragma once

#include "platform/platform.h"
#include "scene/scene_params.h"

namespace zantir {

// The environment variable that turns the final tone off.
inline constexpr const char* kNoToneVariable = "ZANTIR_NO_TONE";

// Sets up the scene from the parameters read, renders the image and reports the result.
// Returns the exit code: 0 for a finished image, 1 after an error or a break.
int runSequence(const SceneParams& params, Platform& platform);

}  // namespace zantir
