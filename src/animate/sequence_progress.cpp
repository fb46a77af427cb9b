/*
 * Keeps the position within the current frame and the count of frames this run has finished, and
 * derives the time left from both. The caller goes through beginFrame, linesDone and frameDone for
 * each frame, then finish.
 */
#include "animate/sequence_progress.h"

namespace zantir {

namespace {

std::string clockTime(double seconds) {
    long long s = static_cast<long long>(seconds);
    // Hours are not wrapped into days: 90061 seconds give 25:01:01.
    return format("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

SequenceProgress::SequenceProgress(Console& console, const Clock& clock, int frames,
                                   int framesToRender)
    : console(console),
      clock(clock),
      frames(frames),
      framesToRender(framesToRender),
      start(clock.preciseSeconds()) {}

void SequenceProgress::beginFrame(int frameNumber, int imageHeight, int startLine) {
    frame = frameNumber;
    // At least 1, because show() divides by it.
    height = imageHeight > 0 ? imageHeight : 1;
    // Lines already there when the frame begins are not this run's work; counting them would make
    // the estimate too short.
    firstLine = startLine;
    line = startLine;
    show();
}

void SequenceProgress::linesDone(int nextLine) {
    line = nextLine;
    show();
}

void SequenceProgress::show() {
    if (!console.progressIsTerminal()) return;
    double elapsed = clock.preciseSeconds() - start;
    std::string text = format("Frame %d of %d: line %d/%d  elapsed %s", frame + 1, frames, line,
                              height, clockTime(elapsed).c_str());
    // The work done by this run, in frames: the whole ones and the part of this one.
    double done = rendered + static_cast<double>(line - firstLine) / height;
    // With 2 frames rendered, 50 of 100 lines done, 50 s elapsed and 10 frames to render, done is
    // 2.5 and 50 / 2.5 * 7.5 gives 150 s left. At 0 there is no pace to go by, and the division
    // would fail.
    if (done > 0)
        text += ", about " + clockTime(elapsed / done * (framesToRender - done)) + " left";
    // The spaces cover the tail of a slightly longer previous text, and the return lets the next
    // one overwrite this.
    console.progress(text + "   \r");
}

void SequenceProgress::frameDone(const std::string& fileName) {
    ++rendered;
    // The whole frame is now in `rendered`, none of it in the lines.
    line = height;
    // Equal to line, so the lines add 0 to the work done until the next beginFrame; otherwise this
    // frame would count twice.
    firstLine = height;
    if (console.progressIsTerminal()) {
        show();
        return;
    }
    console.note(format("Frame %d of %d done: %s (elapsed %s)\n", frame + 1, frames,
                        fileName.c_str(), clockTime(clock.preciseSeconds() - start).c_str()));
}

void SequenceProgress::finish() {
    if (console.progressIsTerminal()) console.progress(std::string(79, ' ') + "\r");
}

}  // namespace zantir
