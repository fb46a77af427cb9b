#pragma once

#include <string>
#include <vector>

#include "geometry/color.h"
#include "platform/console.h"

namespace zantir {

// What an EXR file keeps of one pixel: the colour in linear light and the passes a compositor
// uses.
struct ExrPixel {
    Color colour;
    float depth = 0.0f;  // Z: distance along the pixel's centre ray; infinite for a miss
    float normalX = 0.0f, normalY = 0.0f, normalZ = 0.0f;  // unit view-frame normal; 0 for a miss
    float orbit = 0.0f;  // the orbit value of the colouring; 0 for a miss
};

// Whether EXR files can be written: this build has OpenEXR and its module
// (libzantir_exr.so, beside the program) loads. The first call loads it.
bool exrAvailable();
// Why not, when exrAvailable() is false ("cannot load ...: No such file or directory"); empty
// when it is true.
std::string exrProblem();

// Writes the width x height pixels (top line first) to `fileName` through a temporary file
// beside it, so that a failure never leaves half a file under the name: the colour channels
// R, G, B as half floats (colourBits 16) or floats (32), and Z, N.X, N.Y, N.Z and orbit as
// floats. False, with a message, on failure.
bool writeExr(const std::string& fileName, int width, int height,
              const std::vector<ExrPixel>& pixels, int colourBits, Console& console);

}  // namespace zantir
