/*
 * Turns the pin's text into a row count: a strict parse, a cut to the grid's height, then a memory
 * test of the cut count, so an oversized request is judged by the whole grid's band.
 */
#include "render/band_rows_pin.h"

#include <cerrno>
#include <cstdlib>

#include "render/band_memory.h"

namespace zantir {

std::optional<int> pinnedBandRows(const char* text, std::uint64_t freeBytes, int gridWidth,
                                  int gridHeight, std::uint64_t reserve, std::string& why) {
    const std::string name = kBandRowsVariable;
    char* end = nullptr;
    // strtoll sets ERANGE on overflow but never clears it, so a stale one would reject a good
    // number.
    errno = 0;
    long long rows = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || rows < 1 || text[0] == '+' ||
        text[0] == ' ') {
        why = name + " must be a whole number of rows above 0, not '" + text + "'";
        return std::nullopt;
    }
    if (rows > gridHeight) rows = gridHeight;
    const std::uint64_t need = bandMemoryBytes(rows, gridWidth) + reserve;
    if (need > freeBytes) {
        why = name + "=" + text + " needs " + std::to_string(need) + " bytes of free memory; " +
              std::to_string(freeBytes) + " are free";
        return std::nullopt;
    }
    return static_cast<int>(rows);
}

}  // namespace zantir
