#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "animate/animate_command.h"
#include "mpi/frame_protocol.h"

namespace zantir::mpi {

// One frame of a sequence rendered on a thread of its own, so that the rank's MPI thread keeps
// talking meanwhile. Its console text is kept for rank 0, its lines are seen as they end.
class FrameJob {
  public:
    FrameJob(const AnimateSequence& sequence, int frame);
    ~FrameJob();
    FrameJob(const FrameJob&) = delete;
    FrameJob& operator=(const FrameJob&) = delete;

    bool done() const;
    // The frame's lines so far.
    FrameLines lines() const;
    // Waits for the frame's end.
    FrameEnd finish();
    // What the frame printed, once it ended.
    const ConsoleText& text() const;
    int frame() const { return number; }

  private:
    struct State;
    int number;
    std::unique_ptr<State> state;
    std::thread thread;
};

}  // namespace zantir::mpi
