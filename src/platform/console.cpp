#include "platform/console.h"

#include <cstdarg>
#include <cstdio>

namespace zantir {

std::string format(const char* fmt, ...) {
    // Most messages fit the first buffer; a longer one is formatted again at its exact size.
    char buffer[256];
    std::va_list args;
    va_start(args, fmt);
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    std::string text;
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    }
    va_end(again);
    return text;
}

}  // namespace zantir
