#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace zantir {

// Copies a finished output image, the 24-bit top-first TGA that TgaWriter writes, into an 8-bit
// RGB PNG, one line at a time. The PNG is written under a unique temporary name and renamed
// into place, so a failure never leaves a partial file under `pngFile`. Returns false, after
// printing the file and the reason, when the TGA is not a complete image of that kind or the
// PNG cannot be written.
// With `deepFile` named, the PNG has 16 bits a channel, taken from that file of the image's
// 16-bit lines (DeepLines), which must hold the whole image as the TGA does.
bool writePngFromTga(const std::string& tgaFile, const std::string& pngFile, Console& console,
                     const std::string& deepFile = {});

// Why `pngFile` must not be written as the PNG of `tgaFile`: it is the TGA itself (the same
// file through any path or link), or it exists and is not a regular file. Empty when it may be.
// A symbolic link is written through: the file it points to is replaced.
std::string pngFileProblem(const std::string& tgaFile, const std::string& pngFile);

// Encodes an image held as the lines of a TGA body (blue, green, red, top line first) into the
// same PNG bytes writePngFromTga writes for that image. False when the lines do not make a
// width x height image or libpng fails.
bool encodePng(const std::vector<std::uint8_t>& lines, int width, int height, std::string& png);

}  // namespace zantir
