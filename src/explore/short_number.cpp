/*
 * Formats numbers through a stack buffer, independent of locale.
 */
#include "explore/short_number.h"

#include <charconv>

namespace zantir {

std::string shortNumber(double value) {
    // At most 24 characters are needed, as for -2.2250738585072014e-308, so the conversion cannot
    // fail.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string shortNumber(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace zantir
