#pragma once

#include <cstdint>

#include "platform/console.h"
#include "render/render_context.h"
#include "scene/scene_params.h"

namespace zantir {

// Writes the finished image to OUTPUT_EXRFILE: the colour from the 16-bit lines kept beside the
// TGA, decoded from GAMMA back to linear light, and the passes from one ray through each pixel's
// centre (the lens's centre for DEPTH_OF_FIELD), traced on `threads` threads. Each pass ray
// depends on its pixel alone, so the file is the same for every thread count and after a
// -continue. False, with a message, on failure.
bool writeExrOutput(const SceneParams& params, const RenderContext& context, int threads,
                    Console& console);

// The memory writeExrOutput takes for a width x height image at most: every pixel's colour and
// passes, the 16-bit lines read back, the colour as the file stores it, and OpenEXR's buffers.
std::uint64_t exrOutputMemoryBytes(int width, int height, int colourBits);

}  // namespace zantir
