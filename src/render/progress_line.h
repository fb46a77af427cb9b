#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/console.h"

namespace zantir {

// The "Lines left" line, rewritten in place at the start of every image line. On a terminal
// it also shows the elapsed time and an estimate of the time left. Its calls may come from
// two threads: the render loop and the ticker that keeps the elapsed time moving.
class ProgressLine {
  public:
    // `clock` may be null: then only the line count is shown.
    ProgressLine(Console& console, const Clock* clock, int height, int firstLine);

    // Image line `line` begins.
    void show(int line);
    // Every line before `nextLine` is traced (perhaps not yet written): the estimate learns
    // from the time they took.
    void traced(int nextLine);
    // Redraws the last line shown with a fresh elapsed time, once the clock has moved half a
    // second since the last redraw. Only where times are shown.
    void tick();
    void finish() { show(height); }

    // Whether the line carries times (a clock is given and a person watches).
    bool showsTimes() const { return times; }

  private:
    std::string text(int line, double now) const;
    void draw(int line, double now);

    std::mutex mutex;
    Console& console;
    const Clock* clock;
    const int height;
    const bool times;
    double startSeconds = 0.0;
    int shownLine;
    double drawnAt = 0.0;
    std::size_t drawnLength = 0;  // of the last text drawn, which a shorter one must cover
    int tracedLine;
    double tracedAt = 0.0;
    double secondsPerLine = -1.0;  // weighted to recent lines; negative: nothing traced yet
};

// Ticks a progress line from a thread of its own for as long as it lives, so that the elapsed
// time keeps moving while a slow line renders. Does nothing where the line shows no times.
class ProgressTicker {
  public:
    explicit ProgressTicker(ProgressLine& progress);
    ~ProgressTicker();
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;

  private:
    ProgressLine& progress;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;
    std::thread thread;
};

}  // namespace zantir
