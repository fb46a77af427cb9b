#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zantir::mpi {

// Rank 0's sign of life to the other ranks: a thread of its own sends every rank a beat twice a
// second, whatever the program does meanwhile (reads a slow file, writes a large checkpoint,
// encodes a video, waits on a paused terminal). A rank that has no work can then tell a rank 0
// that is busy from one that is gone. Needs MPI_THREAD_MULTIPLE.
class RankZeroBeat {
  public:
    explicit RankZeroBeat(int ranks);
    // Stops the beats: before rank 0 tells the ranks that the work is over.
    ~RankZeroBeat();
    RankZeroBeat(const RankZeroBeat&) = delete;
    RankZeroBeat& operator=(const RankZeroBeat&) = delete;

  private:
    void loop(int ranks);

    std::mutex mutex;
    std::condition_variable changed;
    bool quit = false;
    std::thread thread;
};

}  // namespace zantir::mpi
