/*
 * Counts the single-character edits between two words and picks the known word within a small,
 * length-dependent limit of a mistyped one.
 */
#include "scene/near_word.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zantir {

std::size_t editDistance(std::string_view a, std::string_view b) {
    // One row is enough: before pass i, row[j] holds the distance from the first i - 1 characters
    // of a to the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string_view nearestWord(std::string_view word, std::span<const std::string_view> known) {
    // A word of a few letters is one edit from too many others to name one.
    if (word.size() < 3 || word.size() > 64) return {};
    const std::size_t allowed = word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
    std::string_view best;
    // Starting one past the limit makes the strict comparison below reject distant candidates and
    // keep the earliest of equals.
    std::size_t bestDistance = allowed + 1;
    for (std::string_view candidate : known) {
        const std::size_t d = editDistance(word, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

bool nearContinueSwitch(std::string_view word) {
    // Case counts as an edit: "-CONTINUE" as typed is 8 away, beyond the 3 allowed.
    std::string lower(word);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    const std::string_view known[] = {"-continue"};
    return !nearestWord(lower, known).empty();
}

}  // namespace zantir
