#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zantir {

// The number of single-character insertions, deletions and substitutions that turn one word
// into the other.
std::size_t editDistance(std::string_view a, std::string_view b);

// The first of `known` that a slip of the keys could have made into `word` (an edit or two,
// the fewer the shorter the word), or empty.
std::string_view nearestWord(std::string_view word, std::span<const std::string_view> known);

// Whether a command-line word is a slip for "-continue" ("--continue", "-Continue", "continue").
bool nearContinueSwitch(std::string_view word);

}  // namespace zantir
