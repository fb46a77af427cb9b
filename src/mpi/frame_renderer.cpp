#include "mpi/frame_renderer.h"

#include <mpi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mpi/frame_protocol.h"
#include "mpi/mpi_link.h"
#include "platform/break_key.h"
#include "platform/monotonic_clock.h"
#include "platform/system_free_memory.h"

namespace zantir::mpi {

namespace {

// Between two looks for a message from rank 0.
constexpr auto kPollPause = std::chrono::milliseconds(1);

// Keeps the frame's console text for rank 0. Written by the rendering thread only, read once
// it ended.
class RoutedConsole : public Console {
  public:
    void clear() override {}
    void print(std::string_view text) override { text_.add('p', text); }
    void progress(std::string_view) override {}
    bool progressIsTerminal() const override { return false; }
    void note(std::string_view text) override { text_.add('n', text); }
    ConsoleText& text() { return text_; }

  private:
    ConsoleText text_;
};

class SilentTone : public Tone {
  public:
    void start(int) override {}
    void stop() override {}
    void wait(int) override {}
};

// The lines of the frame rendering, as the rendering thread reaches them.
class LinesSeen : public FrameProgress {
  public:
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
};

void sendLines(int frame, const LinesSeen& lines) {
    FrameLines report{frame, lines.height.load(), lines.firstLine.load(), lines.nextLine.load()};
    MPI_Send(&report, sizeof report, MPI_BYTE, 0, kFrameLines, MPI_COMM_WORLD);
}

// Renders `frame` on a thread of its own; this one keeps talking to rank 0 meanwhile.
void render(const AnimateSequence& sequence, int frame) {
    RoutedConsole console;
    MonotonicClock clock;
    SilentTone tone;
    SystemFreeMemory memory;
    Platform platform{console, clock, tone, memory};
    LinesSeen lines;
    std::atomic<bool> done{false};
    FrameEnd end = FrameEnd::Failed;
    std::thread renderer([&] {
        end = animateFrame(sequence, frame, platform, lines);
        done.store(true);
    });
    auto lastReport = std::chrono::steady_clock::now();
    sendLines(frame, lines);
    while (!done.load()) {
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(0, kFrameStop, MPI_COMM_WORLD, &arrived, &status);
        if (arrived != 0) {
            int empty = 0;
            MPI_Recv(&empty, 0, MPI_INT, 0, kFrameStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            requestBreak();
        }
        if (std::chrono::steady_clock::now() - lastReport >= kAliveEvery) {
            sendLines(frame, lines);
            lastReport = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(kPollPause);
    }
    renderer.join();
    FrameReply reply{frame, static_cast<std::int32_t>(end)};
    std::vector<char> message(sizeof reply + console.text().data().size());
    std::memcpy(message.data(), &reply, sizeof reply);
    std::memcpy(message.data() + sizeof reply, console.text().data().data(),
                console.text().data().size());
    MPI_Send(message.data(), static_cast<int>(message.size()), MPI_BYTE, 0, kFrameEnd,
             MPI_COMM_WORLD);
}

}  // namespace

int renderDealtFrames(const AnimateSequence* sequence) {
    int ready = sequence != nullptr ? 1 : 0;
    MPI_Send(&ready, 1, MPI_INT, 0, kFrameReady, MPI_COMM_WORLD);
    for (;;) {
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
        if (arrived == 0) {
            std::this_thread::sleep_for(kPollPause);
            continue;
        }
        if (status.MPI_TAG == kFrameStop) {
            // Between frames: nothing to stop.
            int empty = 0;
            MPI_Recv(&empty, 0, MPI_INT, 0, kFrameStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            continue;
        }
        int frame = kNoMoreFrames;
        MPI_Recv(&frame, 1, MPI_INT, 0, kFrameDeal, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (frame == kRankLost) std::_Exit(1);
        if (frame == kNoMoreFrames || sequence == nullptr) return 0;
        render(*sequence, frame);
    }
}

}  // namespace zantir::mpi
