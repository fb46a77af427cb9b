#pragma once

#include "platform/console.h"

namespace zantir {

// The console of a terminal session: messages on standard output, the progress line on
// standard error, and only there where a person watches it.
class TerminalConsole : public Console {
  public:
    // Whether clear() may clear a terminal: a rank of an MPI job is given a terminal of its own
    // by mpirun whatever the user's output is (a file, say), so there it never does.
    enum class Screen { clearable, keep };
    explicit TerminalConsole(Screen screen = Screen::clearable);

    void clear() override;
    void print(std::string_view text) override;
    void progress(std::string_view text) override;
    bool progressIsTerminal() const override { return stderrIsTerminal; }
    void note(std::string_view text) override;

  private:
    bool stdoutIsTerminal;
    bool clearable;
    bool stderrIsTerminal;
};

}  // namespace zantir
