#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "render/sweep_buffer.h"
#include "resume/checkpoint_format.h"

namespace zantir {

// A checkpoint of a large band written by a child process from its copy-on-write image of the
// band, so that rendering goes on at once and no second copy of the cells is made (only the
// pages rendering changes meanwhile are doubled). The child waits for the hash of the image's
// lines (read back beside the render), then writes; it dies with the run, leaving the last
// checkpoint whole.
class CheckpointFork {
  public:
    CheckpointFork() = default;
    ~CheckpointFork();
    CheckpointFork(const CheckpointFork&) = delete;
    CheckpointFork& operator=(const CheckpointFork&) = delete;

    // Forks the writer of the checkpoint `header` (from describeSweep) of `band` to `file`;
    // false when no process can be made.
    bool start(const std::string& file, const CheckpointHeader& header, const SweepBuffer& band);
    // Lets the writer go on with the image's prefix hash, and waits for it; true when the
    // checkpoint was written, else `error` says why.
    bool finish(std::uint64_t prefixHash, std::string& error);
    // Ends the writer without a checkpoint (the one before stays) and reaps it. Not while
    // finish() runs on another thread: interrupt() is for that.
    void cancel();
    // From any thread while finish() waits: ends the writer, and finish() returns false.
    void interrupt();
    // Whether the last writer was ended by interrupt().
    bool interrupted() const { return stopped.load(); }

  private:
    void closeAll();

    std::atomic<pid_t> pid{-1};
    std::atomic<bool> stopped{false};
    int toChild = -1;
    int fromChild = -1;
};

}  // namespace zantir
