// Stands in for image/png_writer.cpp in builds without libpng (the cross build of
// tools/check_portable_bytes.sh): TGA output works as always, a PNG file is refused.
#include "image/png_writer.h"

namespace zantir {

bool writePngFromTga(const std::string&, const std::string& pngFile, Console& console,
                     const std::string&) {
    console.print("\nError: this build writes no PNG files (" + pngFile + ")");
    return false;
}

bool encodePng(const std::vector<std::uint8_t>&, int, int, std::string&) {
    return false;
}

}  // namespace zantir
