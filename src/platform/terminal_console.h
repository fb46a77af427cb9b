#pragma once

#include "platform/console.h"

namespace zantir {

// The console of a terminal session: messages on standard output, the progress line on
// standard error, and only there where a person watches it.
class TerminalConsole : public Console {
  public:
    TerminalConsole();

    void clear() override;
    void print(std::string_view text) override;
    void progress(std::string_view text) override;
    bool progressIsTerminal() const override { return stderrIsTerminal; }
    void note(std::string_view text) override;

  private:
    bool stdoutIsTerminal;
    bool stderrIsTerminal;
};

}  // namespace zantir
