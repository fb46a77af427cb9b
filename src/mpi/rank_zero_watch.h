#pragma once

#include <chrono>

#include "mpi/mpi_link.h"

namespace zantir::mpi {

// A rank's watch over rank 0, whose beats (RankZeroBeat) say that it lives. Rank 0 gone, under
// mpirun --enable-recovery or with its host lost, leaves this rank alone in the job: it then
// leaves with a message instead of waiting for work for ever. Only the rank's own time counts:
// a rank stopped (SIGSTOP) or busy a long while counts no silence for that time, and a rank 0
// that goes on beating is never left, however long its other work takes.
class RankZeroWatch {
  public:
    // `beats`: rank 0 said in the handshake that it beats. Without beats nothing is watched.
    explicit RankZeroWatch(bool beats);

    // Takes the beats that came; leaves the job when rank 0 has been silent for the silence
    // limit of this rank's own looks.
    void look();
    // A beat taken by another receive.
    void heard() { lastBeat = std::chrono::steady_clock::now(); }
    // Whether rank 0 beats: without beats the rank can only time rank 0's answers.
    bool watching() const { return beats; }

    // Ends the process: rank 0 is gone or cannot be waited for.
    [[noreturn]] static void leave(const char* why);

  private:
    bool beats;
    std::chrono::steady_clock::duration limit;
    std::chrono::steady_clock::time_point lastBeat;
    AwayClock clock;
};

}  // namespace zantir::mpi
