#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace zantir {

// The samples of a PNG as stored, 16-bit ones as their two big-endian bytes: what a change to
// the colours or their packing shows in, whatever the compression made of them.
struct PngSamples {
    int bits = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
};

inline PngSamples readPngSamples(const std::string& name) {
    PngSamples result;
    FileHandle file = FileHandle::open(name, "rb");
    if (!file) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngSamples{};
    }
    png_init_io(png, file.get());
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    result.bits = png_get_bit_depth(png, info);
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
        result.bytes.insert(result.bytes.end(), rows[y], rows[y] + rowBytes);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

}  // namespace zantir
