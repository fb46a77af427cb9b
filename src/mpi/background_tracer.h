#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "render/column_chunk.h"

namespace zantir::mpi {

// Rank 0 traces chunks on a thread of its own, so that its MPI thread keeps taking replies and
// handing out chunks meanwhile: a rank whose reply or next chunk waited on rank 0's tracing
// would stand idle. The thread runs with the floating-point environment of its creator.
class BackgroundTracer {
  public:
    BackgroundTracer();
    ~BackgroundTracer();
    BackgroundTracer(const BackgroundTracer&) = delete;
    BackgroundTracer& operator=(const BackgroundTracer&) = delete;

    // Starts `job`; only when the previous one's result was taken.
    void start(std::function<ChunkTrace()> job);
    bool busy() const { return running; }
    // Waits at most `limit` for the job to end; true, with its result, once it did.
    bool waitFor(std::chrono::microseconds limit, ChunkTrace& result);
    // Waits for the job, however long it takes.
    ChunkTrace wait();

  private:
    void loop();

    std::mutex mutex;
    std::condition_variable changed;
    std::function<ChunkTrace()> job;
    ChunkTrace result;
    bool running = false;  // a job was started and its result not taken (creator's thread only)
    bool finished = false;
    bool quit = false;
    std::thread thread;
};

}  // namespace zantir::mpi
