#pragma once

#include <string>

#include "platform/console.h"

namespace zantir {

// A console that keeps what is printed, for messages sent elsewhere than a terminal.
class TextConsole : public Console {
  public:
    void clear() override {}
    void print(std::string_view text) override { printed += text; }
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view text) override { printed += text; }

    // The printed text without the line breaks that lead or end it, lines joined by "; ".
    std::string lines() const;

    std::string printed;
};

}  // namespace zantir
