/*
 * Converts between raw TGA header bytes and numeric fields one byte at a time, so the host's byte
 * order and struct padding don't matter.
 */
#include "image/tga_format.h"

namespace zantir {

namespace {

// Bytes 0x80, 0x02 give 128 + 512 = 640; the result is 0 to 65535.
int word(const std::uint8_t* b, int at) {
    return b[at] | (b[at + 1] << 8);
}

// Bits above the low 16 are dropped: 65537 would be stored as 1.
void putWord(TgaHeaderBytes& b, int at, int value) {
    b[at] = static_cast<std::uint8_t>(value & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

// Judges no value: a header of another image type parses just the same.
TgaHeader parseTgaHeader(const std::uint8_t* b) {
    TgaHeader h;
    h.idLength = b[0];
    h.colourMapType = b[1];
    h.imageType = b[2];
    h.colourMapFirst = word(b, 3);
    h.colourMapLength = word(b, 5);
    h.colourMapEntryBits = b[7];
    h.xOrigin = word(b, 8);
    h.yOrigin = word(b, 10);
    h.width = word(b, 12);
    h.height = word(b, 14);
    h.bitsPerPixel = b[16];
    h.descriptor = b[17];
    return h;
}

// Bytes not set here stay zero from the braces; resuming compares all 18, so a change here makes
// earlier files unresumable.
TgaHeaderBytes buildTgaHeader(int width, int height) {
    TgaHeaderBytes b{};
    b[2] = kTgaTrueColour;
    putWord(b, 12, width);
    putWord(b, 14, height);
    b[16] = kTgaBitsPerPixel;
    b[17] = kTgaTopFirst;
    return b;
}

}  // namespace zantir
