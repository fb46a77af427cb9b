#include "render/progress_line.h"

#include <chrono>
#include <cmath>
#include <string>
#include <system_error>

namespace zantir {

namespace {

// The weight of the newest line in the time per line: about the last few dozen lines count.
constexpr double kRecentWeight = 1.0 / 16.0;
constexpr double kRedrawSeconds = 0.5;
// The first lines also pay for starting the threads: no estimate before they took this long.
constexpr double kSettleSeconds = 1.0;

std::string clockTime(double seconds) {
    long long s = static_cast<long long>(seconds);
    return format("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

ProgressLine::ProgressLine(Console& console, const Clock* clock, int height, int firstLine)
    : console(console),
      clock(clock),
      height(height),
      times(clock != nullptr && console.progressIsTerminal()),
      shownLine(firstLine),
      tracedLine(firstLine) {
    if (clock) startSeconds = clock->preciseSeconds();
    drawnAt = tracedAt = startSeconds;
}

void ProgressLine::show(int line) {
    std::lock_guard<std::mutex> lock(mutex);
    shownLine = line;
    draw(line, times ? clock->preciseSeconds() : 0.0);
}

void ProgressLine::traced(int nextLine) {
    if (!times) return;
    std::lock_guard<std::mutex> lock(mutex);
    const int lines = nextLine - tracedLine;
    if (lines <= 0) return;
    const double now = clock->preciseSeconds();
    const double sample = (now - tracedAt) / lines;
    if (secondsPerLine < 0.0) {
        secondsPerLine = sample;
    } else {
        // A block of lines counts as that many lines of its mean cost.
        const double weight = 1.0 - std::pow(1.0 - kRecentWeight, lines);
        secondsPerLine += weight * (sample - secondsPerLine);
    }
    tracedLine = nextLine;
    tracedAt = now;
}

void ProgressLine::tick() {
    if (!times) return;
    std::lock_guard<std::mutex> lock(mutex);
    const double now = clock->preciseSeconds();
    if (now - drawnAt >= kRedrawSeconds && shownLine < height) draw(shownLine, now);
}

std::string ProgressLine::text(int line, double now) const {
    std::string text = format("Lines left:%5d/%d", height - line, height);
    if (!times) return text;
    text += "  elapsed " + clockTime(now - startSeconds);
    if (line < height && secondsPerLine >= 0.0 && tracedLine < height &&
        tracedAt - startSeconds >= kSettleSeconds) {
        // A line under way that already took longer than the estimate counts as a sample.
        double perLine = secondsPerLine;
        const double underWay = now - tracedAt;
        if (underWay > perLine) perLine += kRecentWeight * (underWay - perLine);
        text += ", about " + clockTime(perLine * (height - tracedLine)) + " left";
    }
    return text;
}

void ProgressLine::draw(int line, double now) {
    std::string shown = text(line, now);
    const std::size_t length = shown.size();
    if (length < drawnLength) shown.append(drawnLength - length, ' ');
    drawnLength = length;
    drawnAt = now;
    console.progress(shown + "\r");
}

ProgressTicker::ProgressTicker(ProgressLine& progress) : progress(progress) {
    if (!progress.showsTimes()) return;
    try {
        thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            // Wakes often enough for a half-second redraw; the line's clock decides when to
            // redraw.
            while (
                !wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return ending; })) {
                this->progress.tick();
            }
        });
    } catch (const std::system_error&) {  // no thread to be had: the lines move the time alone
    }
}

ProgressTicker::~ProgressTicker() {
    if (!thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    wake.notify_one();
    thread.join();
}

}  // namespace zantir
