#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/program_module.h"

// The interface of the EXR module (libzantir_exr.so), the part of the EXR writer that uses
// OpenEXR: the program loads it only when a job writes an EXR file, so that a render without one
// starts without OpenEXR's libraries. Plain data and C functions only: the module is built with
// OpenEXR and this header alone.

namespace zantir {

inline constexpr std::uint32_t kExrModuleInterface = 1;

// The pixels, top line first, as floats at byte offsets within records of `stride` bytes.
struct ExrModuleImage {
    int width = 0;
    int height = 0;
    const unsigned char* records = nullptr;
    std::size_t stride = 0;
    std::size_t colour[3] = {};  // R, G, B: linear light
    std::size_t depth = 0, normalX = 0, normalY = 0, normalZ = 0, orbit = 0;
    int colourBits = 16;  // 16: the colour as half floats; 32: as floats
};

struct ExrModule {
    ModuleHeader header;
    // Writes the image to `path` (the whole file, under that name). 0 on success; otherwise
    // the reason in `problem` (ended by a zero within `problemSize`).
    int (*write)(const char* path, const ExrModuleImage* image, char* problem,
                 std::size_t problemSize);
};

}  // namespace zantir

// The module's entry: its ExrModule, as every module's entry returns its description.
extern "C" const void* zantirExrModule();
