#pragma once

#include <array>
#include <cstdint>

namespace zantir {

// The uncompressed 24-bit TGA files this program writes and reads: an 18-byte header (all
// numbers little-endian), then the lines, top line first, each pixel blue, green, red.
constexpr int kTgaHeaderBytes = 18;
constexpr int kTgaBytesPerPixel = 3;
constexpr int kTgaMaxSide = 32767;
constexpr int kTgaTrueColour = 2;     // image type: uncompressed true-colour
constexpr int kTgaBitsPerPixel = 24;  // blue, green, red
constexpr int kTgaTopFirst = 0x20;    // image descriptor: the first stored line is the top one

using TgaHeaderBytes = std::array<std::uint8_t, kTgaHeaderBytes>;

// Every field of a TGA header.
struct TgaHeader {
    int idLength = 0;
    int colourMapType = 0;
    int imageType = 0;
    int colourMapFirst = 0;
    int colourMapLength = 0;
    int colourMapEntryBits = 0;
    int xOrigin = 0;
    int yOrigin = 0;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int descriptor = 0;
};

TgaHeader parseTgaHeader(const std::uint8_t* bytes);  // kTgaHeaderBytes bytes
inline TgaHeader parseTgaHeader(const TgaHeaderBytes& bytes) {
    return parseTgaHeader(bytes.data());
}

// The header of a width x height image as this program writes it: true-colour, 24 bits per
// pixel, top line first, nothing else.
TgaHeaderBytes buildTgaHeader(int width, int height);

// Bytes of one line of a `width` pixel image.
inline std::uint64_t tgaLineBytes(int width) {
    return static_cast<std::uint64_t>(width) * kTgaBytesPerPixel;
}
// File offset of the first byte of `line`.
inline std::uint64_t tgaLineOffset(int width, int line) {
    return kTgaHeaderBytes + tgaLineBytes(width) * static_cast<std::uint64_t>(line);
}
// File offset of pixel (x, y).
inline std::uint64_t tgaPixelOffset(int width, int x, int y) {
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(y) +
            static_cast<std::uint64_t>(x)) *
               kTgaBytesPerPixel +
           kTgaHeaderBytes;
}
// The whole lines a file of `length` bytes holds after its header: a cut pixel and a cut line
// fall away; 0 for a file shorter than its header.
inline long long tgaWholeLines(long long length, int width) {
    if (length < kTgaHeaderBytes || width < 1) return 0;
    return (length - kTgaHeaderBytes) / kTgaBytesPerPixel / width;
}

}  // namespace zantir
