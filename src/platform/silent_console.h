#pragma once

#include "platform/console.h"

namespace zantir {

// A console that shows nothing: for work whose failures the caller reports in its own words,
// and for measurements.
class SilentConsole : public Console {
  public:
    void clear() override {}
    void print(std::string_view) override {}
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view) override {}
};

}  // namespace zantir
