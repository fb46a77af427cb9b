#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zantir {

// The environment variable that pins the number of ray rows of the sweep band, so that a
// large image renders the same bytes whatever memory happens to be free.
inline constexpr const char* kBandRowsVariable = "ZANTIR_BAND_ROWS";

// The band rows asked for by `text` (the variable's value) for a ray grid of `gridWidth` x
// `gridHeight`, never more than the grid; no value, with `why` set, when the text is not a
// positive whole number or the band (see bandMemoryBytes) does not fit into `freeBytes` less
// the `reserve` the rest of the run takes (memoryBesideBand).
std::optional<int> pinnedBandRows(const char* text, std::uint64_t freeBytes, int gridWidth,
                                  int gridHeight, std::uint64_t reserve, std::string& why);

}  // namespace zantir
