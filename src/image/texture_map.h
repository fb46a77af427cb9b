#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/color.h"
#include "geometry/vec3.h"
#include "platform/console.h"
#include "platform/stop_request.h"

namespace zantir {

// A colour source read from a 24-bit uncompressed TGA file. The whole file is held in memory
// and addressed by file offsets, so sampling is const and safe from many threads.
class TextureMap {
  public:
    virtual ~TextureMap() = default;
    // The colour for a point in space.
    virtual Color lookup(const Vec3& p) const = 0;

    bool isOk() const { return ok; }
    // The colour at texture coordinates (u, v) from the 2x2 texels at and after them. Each of
    // the four weights is fu, 1 - fu, fv or 1 - fv, so a uniform texture of colour c gives 2c.
    Color sample(double u, double v) const;
    const std::string& fileName() const { return name; }
    // The file as it was read, header included: what another process needs to sample alike.
    const std::vector<std::uint8_t>& fileBytes() const { return bytes; }

    int width = 0;   // texels per row
    int height = 0;  // rows; row 0 is the first stored row

  protected:
    // Reads the file and checks that its header describes texels this reader addresses
    // correctly; on failure prints why and leaves isOk() false. Gives up when `stop` is
    // raised and on input that goes on far past the texels its header describes (/dev/zero,
    // an endless pipe); a FIFO without a writer is waited for only until a stop.
    void open(const std::string& fileName, Console& console, StopRequest stop);
    // Takes the bytes of a file read elsewhere, with the checks open() makes.
    void adopt(const std::string& fileName, std::vector<std::uint8_t> fileBytes, Console& console);

  private:
    // Bytes at or past the end of the file count as 255.
    std::uint8_t byteAt(std::uint64_t offset) const {
        return offset < bytes.size() ? bytes[offset] : std::uint8_t{255};
    }
    Color texel(std::uint64_t offset) const;

    std::string name;
    std::vector<std::uint8_t> bytes;  // the whole file, header included
    bool ok = false;
};

}  // namespace zantir
