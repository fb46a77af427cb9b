#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geometry/color.h"
#include "platform/file_handle.h"

namespace zantir {

// The lines of the image at 16 bits a channel, from the colour before the TGA rounds it to 8:
// what a 16-bit PNG is made of. The TGA writer keeps this file in step with its own lines (it
// writes each line here first), so that a resumed render completes it as it completes the TGA.
// Layout: a 12-byte header ("ZANTIR16", then width and height as little-endian 16-bit
// numbers), then the lines, top first, each pixel red, green, blue as big-endian 16-bit
// numbers, as a PNG of 16 bits a channel stores them.
class DeepLines {
  public:
    static constexpr std::size_t kHeaderBytes = 12;

    // The file kept beside the output image `tgaFile`.
    static std::string pathFor(const std::string& tgaFile);
    // The header of a width x height image.
    static std::array<std::uint8_t, kHeaderBytes> header(int width, int height);
    // 0 below 0, 65535 above 1, and in between the nearest of the 65536 steps.
    static std::uint16_t channel(float value);

    DeepLines(std::string fileName, int width, int height);
    DeepLines(const DeepLines&) = delete;
    DeepLines& operator=(const DeepLines&) = delete;

    // Creates the file with its header, in place of whatever is at its name (a link planted
    // there is replaced, not followed); false with errno set on failure.
    bool create();
    // Opens an existing file for resuming and returns the whole lines it holds (0 when it is
    // missing, holds another image, or is a link or not a regular file, and is then created
    // anew); -1 with errno set when it
    // cannot be opened or created.
    int reopen();
    // How many of the first `lines` lines agree with the lines of the TGA `tga`: each channel
    // here is one that the TGA's byte rounds from. Stale lines of another image or damaged
    // bytes end the count; -1 with errno set on a read error. Both files are left anywhere.
    int linesRoundingTo(std::FILE* tga, int lines);
    // Whether the 16-bit channel `deepValue` and the 8-bit `tgaByte` can come from one colour.
    static bool roundsTo(int deepValue, int tgaByte);
    // Places the file at the start of `line`; false with errno set on failure.
    bool seekLine(int line);

    // Stores the pixel in column x of the line being collected.
    void put(int x, const Color& c);
    // Writes the collected line at the file position; false with errno set on failure.
    bool writeLine();
    // Flushes through to the disk; false with errno set on failure.
    bool flushToDisk();
    // Flushes and closes; false with errno set on failure.
    bool close();

    const std::string& fileName() const { return name; }

  private:
    std::string name;
    int width;
    int height;
    FileHandle file;
    std::vector<std::uint8_t> line;
};

}  // namespace zantir
