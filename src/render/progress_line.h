#pragma once

#include "platform/clock.h"
#include "platform/console.h"

namespace zantir {

// The "Lines left" line, rewritten in place at the start of every image line. On a terminal
// it also shows the elapsed time and an estimate of the time left.
class ProgressLine {
  public:
    // `clock` may be null: then only the line count is shown.
    ProgressLine(Console& console, const Clock* clock, int height, int firstLine);

    void show(int line);
    void finish() { show(height); }

  private:
    Console& console;
    const Clock* clock;
    int height;
    int firstLine;
    double startSeconds = 0.0;
};

}  // namespace zantir
