#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zantir {

// The pixels of a finished frame: a whole TGA image as this program writes it.
struct FramePixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;  // blue, green, red; top line first
};

// Reads `file` into `frame` (reusing its buffer). False, with the reason in `problem`, when
// it cannot be read or is not a complete 24-bit image of this program's kind.
bool readFramePixels(const std::string& file, FramePixels& frame, std::string& problem);

}  // namespace zantir
