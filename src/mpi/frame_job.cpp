/*
 * Runs animateFrame() on a thread of its own and lets the owner watch it. The rendering thread
 * writes line numbers into atomics that lines() may read at any time; the end and the text are
 * plain fields, to be read only after done() is true or finish() has returned.
 */
#include "mpi/frame_job.h"

#include "platform/monotonic_clock.h"
#include "platform/system_free_memory.h"

namespace zantir::mpi {

namespace {

// Keeps the frame's console text. Written by the rendering thread only, read once it ended.
class RoutedConsole : public Console {
  public:
    explicit RoutedConsole(ConsoleText& text) : text(text) {}
    void clear() override {}
    void print(std::string_view piece) override { text.add('p', piece); }
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view piece) override { text.add('n', piece); }

  private:
    ConsoleText& text;
};

// A frame's tone would sound on whichever host renders it.
class SilentTone : public Tone {
  public:
    void start(int) override {}
    void stop() override {}
    void wait(int) override {}
};

}  // namespace

// Shared by both threads. Until beginFrame() is called the three numbers are 0, so lines() for
// frame 7 gives {7, 0, 0, 0}.
struct FrameJob::State : FrameProgress {
    void beginFrame(int, int frameHeight, int startLine) override {
        height.store(frameHeight);
        firstLine.store(startLine);
        nextLine.store(startLine);
    }
    void linesDone(int line) override { nextLine.store(line); }
    void frameDone(const std::string&) override {}

    std::atomic<int> height{0};
    std::atomic<int> firstLine{0};
    std::atomic<int> nextLine{0};
    std::atomic<bool> done{false};
    FrameEnd end = FrameEnd::Failed;
    ConsoleText text;
};

FrameJob::FrameJob(const AnimateSequence& sequence, int frame)
    : number(frame), state(std::make_unique<State>()) {
    // `sequence` is captured by reference and must outlive the thread. The state is built before
    // the thread starts, and the console, clock, tone and memory live on the thread's own stack.
    thread = std::thread([&sequence, frame, this] {
        RoutedConsole console(state->text);
        MonotonicClock clock;
        SilentTone tone;
        SystemFreeMemory memory;
        Platform platform{console, clock, tone, memory};
        state->end = animateFrame(sequence, frame, platform, *state);
        // Stored last: whoever reads true also sees the finished `end` and `text`.
        state->done.store(true);
    });
}

FrameJob::~FrameJob() {
    // Destroying a joinable std::thread would end the process. This waits for the frame and does
    // not stop it.
    if (thread.joinable()) thread.join();
}

bool FrameJob::done() const {
    return state->done.load();
}

const ConsoleText& FrameJob::text() const {
    return state->text;
}

FrameLines FrameJob::lines() const {
    return FrameLines{number, state->height.load(), state->firstLine.load(),
                      state->nextLine.load()};
}

FrameEnd FrameJob::finish() {
    // The check lets finish() be called again, and lets the destructor follow it, without a second
    // join.
    if (thread.joinable()) thread.join();
    return state->end;
}

}  // namespace zantir::mpi
