#pragma once

#include <cstdint>

#include "platform/console.h"
#include "scene/scene_params.h"

namespace zantir {

// What the files of a run may hold at most on the output's file system: the TGA, the 16-bit
// lines of a 16-bit PNG, one checkpoint of a band of `bandRows` rows of `gridWidth` cells
// stored as they are (the largest a checkpoint can be), and the PNG and the EXR at their
// largest (every line stored uncompressed), each written beside an earlier one before it
// replaces it.
struct OutputRoom {
    std::uint64_t image = 0;
    std::uint64_t deepLines = 0;
    std::uint64_t checkpoint = 0;
    std::uint64_t png = 0;
    std::uint64_t exr = 0;
};
OutputRoom outputRoom(const SceneParams& params, int gridWidth, int bandRows);

// Whether the output's file system has room for what outputRoom counts, less what the files
// already there hold (they are rewritten in place, or resumed). Prints one line on standard
// error naming the file and both figures when it has not. A PNG or an EXR on another file
// system is checked against that one's room. Output that is not a regular file
// (a device, a pipe) has no room to check; nor has a directory that cannot be asked, which
// opening the file reports.
bool checkOutputRoom(const SceneParams& params, int gridWidth, int bandRows, Console& console);

}  // namespace zantir
