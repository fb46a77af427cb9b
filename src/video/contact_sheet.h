#pragma once

#include <string>
#include <vector>

#include "platform/console.h"
#include "video/frame_pixels.h"

namespace zantir {

// A contact sheet: frames of one size side by side, `columns` to a row, each reduced by the
// whole factor `shrink` (the mean of each shrink x shrink block; a part block at the right or
// bottom edge is dropped). A last row that is not full stays black.
FramePixels layContactSheet(const std::vector<FramePixels>& frames, int columns, int shrink);

// The frames of a sequence of `count` that a sheet of at most `most` shows: evenly spaced, the
// first and the last among them.
std::vector<int> sheetFrames(int count, int most);

inline constexpr int kSheetFrames = 16;       // frames on a sheet at most
inline constexpr int kSheetThumbWidth = 320;  // pixels across a frame on the sheet at most

// Writes the contact sheet of a finished sequence as a PNG `sheetFile` (whole or not at all):
// kSheetFrames frames of it at most, `columns` to a row (0: four), each shrunk to at most
// kSheetThumbWidth pixels across. False, with the reason printed, on failure.
bool writeContactSheet(const std::vector<std::string>& frameFiles, const std::string& sheetFile,
                       int columns, Console& console);

}  // namespace zantir
