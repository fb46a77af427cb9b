#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stop_request.h"
#include "scene/scene_params.h"

namespace zantir {

// An image rendered into memory: the lines of a TGA body, blue, green, red, top line first.
struct PreviewImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> lines;
};

enum class PreviewResult { done, stopped, refused };

// The scene a preview at `step` renders: the same view window with every step-th pixel along
// each side (rounded up), one ray per pixel when coarse. Step 1 is the scene itself.
SceneParams previewScene(const SceneParams& params, int step);

// Renders previewScene(params, step) on all cores into `image`, touching no file but the
// scene's texture. Stops between blocks of lines once `stop` is raised. A refused scene gives
// `refused` and the refusal's text in `message`. At step 1 the image is, byte for byte, the one
// the command line writes for the same parameters.
PreviewResult renderPreview(const SceneParams& params, int step, const StopRequest& stop,
                            PreviewImage& image, std::string& message);

// The files of a whole scene that a download carries.
enum class WholeFile { png, exr };

// Renders the whole scene as the command line does, through the image job, into files of a
// private temporary directory, and returns the one file of `kind` it writes there: the PNG
// (with OUTPUT_PNGBITS 16 of 16 bits a channel), or the EXR with its passes, each byte for byte
// the command line's. The directory goes with the render: no output name of the scene is ever
// written. A refused scene gives `refused` and the refusal's text in `message`.
PreviewResult renderWholeFile(const SceneParams& params, WholeFile kind, const StopRequest& stop,
                              std::string& bytes, std::string& message);

}  // namespace zantir
