#pragma once

#include <string>
#include <string_view>

namespace zantir {

// The text console: messages on standard output, the progress line straight to the terminal.
class Console {
  public:
    virtual ~Console() = default;
    // Clears the screen (only where there is a screen to clear).
    virtual void clear() = 0;
    // Formatted output to standard output, exactly the bytes given.
    virtual void print(std::string_view text) = 0;
    // Direct console output for the progress line, which ends in a carriage return.
    virtual void progress(std::string_view text) = 0;
    // Whether progress output reaches a terminal (richer progress is shown only there).
    virtual bool progressIsTerminal() const = 0;
    // Diagnostic output to standard error, such as the note printed when a render is stopped.
    virtual void note(std::string_view text) = 0;
};

// printf-style formatting into a string, for Console::print.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zantir
