#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "render/render_context.h"
#include "scene/scene_params.h"

namespace zantir {

// Fills everything of the render context that the rays read, from checked parameters: texture,
// mappings, rotation, background and image size; no output file and no sweep buffer, so that
// another process can trace the rays of this scene. Returns 1, or 0 after the failing part
// printed what it has to say.
int setupRays(const SceneParams& params, RenderContext& context, Console& console);

// Builds the render context from the parameters: texture, mappings, rotation, background,
// output file and sweep buffer, in that order. Returns 1 when the scene is ready, 0 at the
// first failure (after the failing part printed what it has to say). With `memoryImage` the
// image is kept there (see TgaWriter) and no output file is touched.
int setupScene(const SceneParams& params, RenderContext& context, Platform& platform,
               std::vector<std::uint8_t>* memoryImage = nullptr);

}  // namespace zantir
