#include "render/progress_line.h"

#include <string>

namespace zantir {

namespace {

std::string clockTime(double seconds) {
    long long s = static_cast<long long>(seconds);
    return format("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

ProgressLine::ProgressLine(Console& console, const Clock* clock, int height, int firstLine)
    : console(console), clock(clock), height(height), firstLine(firstLine) {
    if (clock) startSeconds = clock->preciseSeconds();
}

void ProgressLine::show(int line) {
    std::string text = format("Lines left:%5d/%d", height - line, height);
    if (clock && console.progressIsTerminal()) {
        double elapsed = clock->preciseSeconds() - startSeconds;
        text += "  elapsed " + clockTime(elapsed);
        int linesDone = line - firstLine;
        if (linesDone > 0 && line < height) {
            text += ", about " + clockTime(elapsed / linesDone * (height - line)) + " left";
        }
        text += "   ";  // covers the tail of a longer line before it
    }
    console.progress(text + "\r");
}

}  // namespace zantir
