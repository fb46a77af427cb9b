#pragma once

#include <span>
#include <string>

#include "platform/console.h"
#include "scene/scene_params.h"

namespace zantir {

// Whether the files a run writes leave the files it reads alone: neither OUTPUT_TGAFILE nor
// OUTPUT_PNGFILE is the parameter file or the texture (the same file by device and inode,
// through any path or link), and OUTPUT_PNGFILE may be written as the PNG of the TGA (see
// pngFileProblem). Prints one line on standard error for each refusal, naming the keywords.
// Run at setup, before anything is opened for writing. `inputs` names further files the run
// reads (the other keys of an animation), which the outputs must leave alone as well.
bool checkOutputFiles(const SceneParams& params, Console& console,
                      std::span<const std::string> inputs = {});

}  // namespace zantir
