#pragma once

#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fractal/vector_estimate.h"
#include "platform/stop_request.h"
#include "render/chunk_trace.h"
#include "render/column_source.h"
#include "render/ray_block.h"
#include "render/render_context.h"
#include "render/sweep_buffer.h"

namespace zantir {

// The threads of one render, which trace blocks of grid rows over every column, one block
// after the other. A column's rays depend only on the rays above them in that column, so a
// thread that finds nothing of a block left to begin goes on into the next block's rows of the
// columns whose rows of this block are done: the end of one block and the start of the next
// overlap, and no thread waits for the slowest column of a block. The calling thread traces
// too, within the block it asked for. The threads keep the creator's floating-point
// environment.
class TracerTeam {
  public:
    TracerTeam(const RenderContext& context, SweepBuffer& sweep, int threads,
               const StopRequest& stop);
    TracerTeam(const TracerTeam&) = delete;
    TracerTeam& operator=(const TracerTeam&) = delete;
    // Gives up whatever is being traced and ends the threads.
    ~TracerTeam();

    // Traces grid rows [firstRow, firstRow + rows) of every column into `rays` (grid row
    // after grid row), ending what was begun of them if they are the expected block; returns
    // once they are all traced or a ray was given up on a stop request. Begins the expected
    // block meanwhile, if one is.
    ChunkTrace trace(int firstRow, int rows, Color* rays);
    // Names the block that the next trace() will ask for: the threads may begin it during the
    // one after this call, writing its rays to `rays`.
    void expect(int firstRow, int rows, Color* rays);
    // Between blocks, on a stop: true, and none of the expected block begun from then on, when
    // none of it was begun.
    bool forgetExpected();

    // What the vector estimates of every block so far did.
    BatchCounts counts() const;

  private:
    class Block;

    // A thread's life: the blocks' columns as they come, until the team ends.
    void work();
    // The block a thread should trace in now, or null: the asked block, else the one after it
    // while it may be begun and has a column ready. Under the lock.
    Block* pick();
    // Traces in `block` on this thread until it hands out no more. Entered and left under the
    // lock, which it releases meanwhile.
    void traceIn(Block& block, std::unique_lock<std::mutex>& lock);
    // Whether the block after the asked one may be begun now. Under the lock.
    bool mayBegin() const;
    // Whether every column of `block` is traced, or it was given up, and no thread traces in
    // it. Under the lock.
    bool settled(const Block& block) const;
    // Gives the blocks up: no column is handed out any more. Under the lock.
    void closeAll();
    // Ends and drops the block after the asked one. Under the lock.
    void dropNext(std::unique_lock<std::mutex>& lock);

    ColumnSource::Run take(Block& block, int most);
    void finished(Block& block, int column);
    // Whether the rows of `column` before `block` are traced. Under the lock.
    bool ready(const Block& block, int column) const;
    // The first column of `block` that may be handed out now, or -1. Under the lock.
    int firstReady(Block& block);

    const RenderContext& context;
    SweepBuffer& sweep;
    const StopRequest& stop;
    const int columns;
    std::fenv_t environment;
    mutable std::mutex mutex;
    std::condition_variable workChanged;  // a block came, became whole to begin, or the end
    std::condition_variable blockSettled;
    std::unique_ptr<Block> asked;  // the block trace() waits for
    std::unique_ptr<Block> next;   // the block after it, which threads may begin
    std::optional<RayBlock> expected;
    bool ending = false;
    BatchCounts batchCounts;
    std::vector<std::thread> team;
};

}  // namespace zantir
