#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/console.h"
#include "scene/scene_params.h"
#include "scene/scene_problem.h"

namespace zantir {

// Whether the files a run writes leave the files it reads alone: neither OUTPUT_TGAFILE nor
// OUTPUT_PNGFILE is the parameter file or the texture (the same file by device and inode,
// through any path or link), and OUTPUT_PNGFILE may be written as the PNG of the TGA (see
// pngFileProblem). One problem for each refusal, naming the keywords. Run at setup, before
// anything is opened for writing. `inputs` names further files the run reads (the other keys
// of an animation), which the outputs must leave alone as well.
std::vector<SceneProblem> outputFileProblems(const SceneParams& params,
                                             std::span<const std::string> inputs = {});

// The same, each problem printed as a line of its own on standard error; false when there was
// one.
bool checkOutputFiles(const SceneParams& params, Console& console,
                      std::span<const std::string> inputs = {});

}  // namespace zantir
