/*
 * Joins the kept text into one line, skipping empty lines: "\na\n\nb\n" becomes "a; b".
 */
#include "platform/text_console.h"

namespace zantir {

std::string TextConsole::lines() const {
    std::string text;
    std::size_t start = 0;
    while (start <= printed.size()) {
        std::size_t end = printed.find('\n', start);
        // A last line without a line break ends with the text.
        if (end == std::string::npos) end = printed.size();
        if (end > start) {
            if (!text.empty()) text += "; ";
            text.append(printed, start, end - start);
        }
        start = end + 1;
    }
    return text;
}

}  // namespace zantir
