#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zantir {

// One palette for a whole sequence, so that a colour does not flicker from frame to frame:
// median cut over a histogram of every frame's pixels at 5 bits a channel, each colour the
// mean of the pixels in its box. Pixels are mapped to the colour nearest their cell's mean.
class GifPalette {
  public:
    static constexpr int kCellBits = 5;
    static constexpr int kCells = 1 << (3 * kCellBits);

    GifPalette();
    // Counts the pixels of an image (blue, green, red).
    void add(const std::uint8_t* bgr, std::size_t pixels);
    // Makes at most `colours` colours (2 to 256) of the pixels counted.
    void build(int colours);

    // The colours as 0xAARRGGBB, opaque; unused entries black.
    const std::array<std::uint32_t, 256>& colours() const { return argb; }
    int size() const { return used; }
    // The index of the colour a pixel takes.
    std::uint8_t indexOf(std::uint8_t blue, std::uint8_t green, std::uint8_t red) const {
        return nearest[cellOf(blue, green, red)];
    }

  private:
    static std::size_t cellOf(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        constexpr int drop = 8 - kCellBits;
        return (static_cast<std::size_t>(red >> drop) << (2 * kCellBits)) |
               (static_cast<std::size_t>(green >> drop) << kCellBits) |
               static_cast<std::size_t>(blue >> drop);
    }

    struct Cell {
        std::uint64_t count = 0;
        std::array<std::uint64_t, 3> sum{};  // red, green, blue
    };
    std::vector<Cell> cells;
    std::vector<std::uint8_t> nearest;  // the colour of each cell
    std::array<std::uint32_t, 256> argb{};
    int used = 0;
};

}  // namespace zantir
