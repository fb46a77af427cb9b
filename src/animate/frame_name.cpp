/*
 * Builds a frame's file name by putting its number into a pattern, at the '%' field or, without
 * one, before the extension. The pattern is parsed by hand instead of being given to printf, so a
 * pattern with any other conversion yields no name.
 */
#include "animate/frame_name.h"

#include <cstddef>

namespace zantir {

namespace {

// Pads but never cuts: with width 4, 12 becomes "0012" and 12345 keeps its five digits.
std::string padded(int number, int width, char fill) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), fill);
    }
    return digits;
}

}  // namespace

// Frames count from 0, so 100 frames end at 99 and need width 2, while 101 need 3.
int frameNumberWidth(int frames) {
    return static_cast<int>(std::to_string(frames > 1 ? frames - 1 : 0).size());
}

std::optional<std::string> frameName(const std::string& pattern, int frame, int width) {
    std::size_t percent = pattern.find('%');
    if (percent == std::string::npos) {
        std::size_t slash = pattern.rfind('/');
        std::size_t dot = pattern.rfind('.');
        // A dot in a folder name is no extension ("a.b/frame"), nor is one that starts the last
        // component ("out/.frame"); the number then goes at the end.
        bool hasExtension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
        std::size_t at = hasExtension ? dot : pattern.size();
        return pattern.substr(0, at) + padded(frame, width, '0') + pattern.substr(at);
    }
    // The field: '%', an optional '0', up to three width digits, 'd'.
    std::size_t at = percent + 1;
    char fill = ' ';
    if (at < pattern.size() && pattern[at] == '0') {
        fill = '0';
        ++at;
    }
    int fieldWidth = 0;
    for (int digits = 0; at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9';
         ++digits, ++at) {
        // Also keeps fieldWidth at 999 or less.
        if (digits == 3) return std::nullopt;
        fieldWidth = fieldWidth * 10 + (pattern[at] - '0');
    }
    if (at >= pattern.size() || pattern[at] != 'd') return std::nullopt;
    // Blanks would split the name when a parameter file names the frame.
    if (fieldWidth > 0 && fill != '0') return std::nullopt;
    std::string rest = pattern.substr(at + 1);
    if (rest.find('%') != std::string::npos) return std::nullopt;
    return pattern.substr(0, percent) + padded(frame, fieldWidth, fill) + rest;
}

}  // namespace zantir
