/*
 * Reduces the colours of many images to one table of at most 256 by median cut. add() puts each
 * pixel into one of 32768 cells by the top five bits of its channels and keeps counts and exact
 * sums, so memory does not grow with the number of frames. build() cuts the occupied cells into
 * boxes, takes each box's mean as a colour and fills the lookup that indexOf() reads. Pixels added
 * after build() change neither colours nor lookup until it runs again.
 */
#include "video/gif_palette.h"

#include <algorithm>
#include <limits>

namespace zantir {

namespace {

// A box of the median cut: a run of `order`, the cells in it.
struct Box {
    // The run is half open: order[begin] up to, but without, order[end].
    std::size_t begin;
    std::size_t end;
    // Pixels, not cells.
    std::uint64_t count;
    int channel;  // the channel of widest spread
    int spread;   // in cells
};

}  // namespace

GifPalette::GifPalette() : cells(kCells), nearest(kCells, 0) {}

// The image stores blue first, the sums red first. Blue 10, green 200, red 255 falls into cell 31
// * 1024 + 25 * 32 + 1 = 32545.
void GifPalette::add(const std::uint8_t* bgr, std::size_t pixels) {
    for (std::size_t p = 0; p < pixels; ++p, bgr += 3) {
        Cell& cell = cells[cellOf(bgr[0], bgr[1], bgr[2])];
        ++cell.count;
        cell.sum[0] += bgr[2];
        cell.sum[1] += bgr[1];
        cell.sum[2] += bgr[0];
    }
}

void GifPalette::build(int colours) {
    colours = std::clamp(colours, 2, 256);
    // The coordinate of a cell along a channel (0 red, 1 green, 2 blue).
    auto coordinate = [](std::size_t cell, int channel) {
        // Undoes cellOf(): for cell 32545 it gives 31, 25 and 1 for channels 0, 1 and 2.
        return static_cast<int>(cell >> (kCellBits * (2 - channel))) & ((1 << kCellBits) - 1);
    };
    // Empty cells stay out, so each box holds at least one pixel and the means below never divide
    // by zero.
    std::vector<std::size_t> order;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (cells[c].count > 0) order.push_back(c);
    }
    auto measure = [&](std::size_t begin, std::size_t end) {
        Box box{begin, end, 0, 0, -1};
        for (int channel = 0; channel < 3; ++channel) {
            int low = 1 << kCellBits, high = -1;
            for (std::size_t i = begin; i < end; ++i) {
                low = std::min(low, coordinate(order[i], channel));
                high = std::max(high, coordinate(order[i], channel));
            }
            // On a tie the earlier channel stays, red before green before blue.
            if (high - low > box.spread) {
                box.spread = high - low;
                box.channel = channel;
            }
        }
        for (std::size_t i = begin; i < end; ++i) box.count += cells[order[i]].count;
        return box;
    };
    std::vector<Box> boxes;
    if (!order.empty()) boxes.push_back(measure(0, order.size()));
    while (static_cast<int>(boxes.size()) < colours) {
        // The box that most pixels would gain from splitting: its population times its spread.
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            return a.count * static_cast<std::uint64_t>(a.spread) <
                   b.count * static_cast<std::uint64_t>(b.spread);
        });
        // Counts are above zero, so a largest product with no spread means that every box is a
        // single cell. Nothing is left to cut, and the palette stays smaller than asked.
        if (widest->spread <= 0) break;
        // A copy, because the element is overwritten with the left half while the old bounds are
        // still needed for the right one.
        const Box box = *widest;
        // Sorts only this box's run; the bounds of the other boxes stay valid.
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(box.begin),
                  order.begin() + static_cast<std::ptrdiff_t>(box.end),
                  [&](std::size_t a, std::size_t b) {
                      return coordinate(a, box.channel) < coordinate(b, box.channel);
                  });
        // Split at the median pixel, keeping a cell on each side.
        std::uint64_t seen = 0;
        std::size_t split = box.begin + 1;
        // Stopping before the last cell keeps the right side filled. Counts 1, 2, 3, 4 split after
        // the third cell (6 * 2 >= 10); counts 1, 1, 98 never reach half and split before the
        // last.
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            seen += cells[order[i]].count;
            split = i + 1;
            if (seen * 2 >= box.count) break;
        }
        *widest = measure(box.begin, split);
        boxes.push_back(measure(split, box.end));
    }

    argb.fill(0xff000000u);
    std::vector<std::array<int, 3>> rgb;
    for (const Box& box : boxes) {
        std::array<std::uint64_t, 3> sum{};
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int k = 0; k < 3; ++k) sum[k] += cells[order[i]].sum[k];
        }
        std::array<int, 3> mean{};
        for (int k = 0; k < 3; ++k) {
            // Adding half the count rounds to the nearest: a sum of 7 over 2 pixels gives 4.
            mean[k] = static_cast<int>((sum[k] + box.count / 2) / box.count);
        }
        argb[rgb.size()] = 0xff000000u | static_cast<std::uint32_t>(mean[0]) << 16 |
                           static_cast<std::uint32_t>(mean[1]) << 8 |
                           static_cast<std::uint32_t>(mean[2]);
        rgb.push_back(mean);
    }
    used = std::max(1, static_cast<int>(rgb.size()));
    if (rgb.empty()) rgb.push_back({0, 0, 0});

    // Every cell, seen or not, to the colour nearest its pixels' mean (or its centre).
    constexpr int half = 1 << (7 - kCellBits);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        std::array<int, 3> at{};
        for (int k = 0; k < 3; ++k) {
            // An unseen cell has no mean and uses its centre: coordinate 31 gives 31 * 8 + 4 =
            // 252.
            at[k] = cells[c].count > 0 ? static_cast<int>(cells[c].sum[k] / cells[c].count)
                                       : (coordinate(c, k) << (8 - kCellBits)) + half;
        }
        int best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            int distance = 0;
            for (int k = 0; k < 3; ++k) distance += (rgb[i][k] - at[k]) * (rgb[i][k] - at[k]);
            // Equal distances go to the lower index. All colours compete, since a cell may lie
            // nearer to another box's mean than to its own.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = static_cast<int>(i);
            }
        }
        nearest[c] = static_cast<std::uint8_t>(best);
    }
}

}  // namespace zantir
