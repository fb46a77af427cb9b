#include "platform/terminal_console.h"

#include <unistd.h>

#include <cstdio>

namespace zantir {

namespace {

void writeTo(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

TerminalConsole::TerminalConsole(Screen screen)
    : stdoutIsTerminal(isatty(STDOUT_FILENO) == 1),
      clearable(screen == Screen::clearable),
      stderrIsTerminal(isatty(STDERR_FILENO) == 1) {}

void TerminalConsole::clear() {
    // A redirected log keeps no escape sequences.
    if (stdoutIsTerminal && clearable) writeTo(stdout, "\033[H\033[2J");
}

void TerminalConsole::print(std::string_view text) {
    // Flushed at once, so that messages and the progress line on stderr appear in order.
    writeTo(stdout, text);
}

void TerminalConsole::progress(std::string_view text) {
    // A line rewritten in place by carriage returns is noise in a log file.
    if (stderrIsTerminal) writeTo(stderr, text);
}

void TerminalConsole::note(std::string_view text) {
    writeTo(stderr, text);
}

}  // namespace zantir
