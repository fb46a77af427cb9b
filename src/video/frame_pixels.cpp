/*
 * Loads one TGA frame into memory, accepting only the header layout this program writes. On
 * failure it returns false with the reason in `problem`, and `frame` may already hold a size and
 * incomplete pixels.
 */
#include "video/frame_pixels.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "image/tga_format.h"
#include "platform/file_handle.h"

namespace zantir {

bool readFramePixels(const std::string& file, FramePixels& frame, std::string& problem) {
    FileHandle in = FileHandle::open(file, "rb");
    if (!in) {
        problem = "cannot read '" + file + "': " + errorText(errno);
        return false;
    }
    TgaHeaderBytes header{};
    if (std::fread(header.data(), 1, header.size(), in.get()) != header.size()) {
        problem = "'" + file + "' is not a complete frame";
        return false;
    }
    const TgaHeader parsed = parseTgaHeader(header);
    // The header is rebuilt from the parsed size and compared whole, so a difference in any other
    // field is refused too.
    if (parsed.width < 1 || parsed.height < 1 ||
        header != buildTgaHeader(parsed.width, parsed.height)) {
        problem = "'" + file + "' is not a 24-bit TGA image of this program";
        return false;
    }
    const std::uint64_t bytes =
        tgaLineBytes(parsed.width) * static_cast<std::uint64_t>(parsed.height);
    frame.width = parsed.width;
    frame.height = parsed.height;
    frame.bgr.resize(bytes);
    if (std::fread(frame.bgr.data(), 1, bytes, in.get()) != bytes) {
        // A short read without a stream error means the file ended early, so errno is not
        // consulted.
        problem = std::ferror(in.get()) ? "cannot read '" + file + "': " + errorText(errno)
                                        : "'" + file + "' is not a complete frame";
        return false;
    }
    return true;
}

}  // namespace zantir
