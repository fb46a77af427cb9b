#pragma once

#include <string>
#include <string_view>

#include "animate/animate_command.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace zantir {

// The progress of an animation. On a terminal one line, rewritten in place: the frame, its
// lines, the time since the sequence began and an estimate of the time left for all frames
// still to render. Elsewhere one line on standard error per finished frame.
class SequenceProgress : public FrameProgress {
  public:
    // `framesToRender`: the frames this run renders (complete ones skipped are not counted).
    SequenceProgress(Console& console, const Clock& clock, int frames, int framesToRender);

    void beginFrame(int frame, int height, int firstLine) override;
    void linesDone(int nextLine) override;
    void frameDone(const std::string& fileName) override;
    // Clears the in-place line before other messages.
    void finish();

  private:
    void show();

    Console& console;
    const Clock& clock;
    int frames;
    int framesToRender;
    double start;
    int rendered = 0;  // frames finished by this run
    int frame = 0;
    int height = 1;
    int firstLine = 0;
    int line = 0;
};

}  // namespace zantir
