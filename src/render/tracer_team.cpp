#include "render/tracer_team.h"

#include <system_error>

#include "render/column_chunk.h"

namespace zantir {

// One block of grid rows over every column, and which of its columns are handed out and done.
class TracerTeam::Block final : public ColumnSource {
  public:
    Block(TracerTeam& team, const RayBlock& rays, int columns)
        : rays(rays),
          claimed(static_cast<std::size_t>(columns), 0),
          done(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(columns))),
          team(team) {}

    Run take(int most) override { return team.take(*this, most); }
    void finished(int column) override { team.finished(*this, column); }

    const RayBlock rays;
    // The block whose rows of a column come first, while it is traced (null once it is). The
    // fields below but `done` are the team's lock's.
    const Block* before = nullptr;
    std::vector<char> claimed;  // per column: handed out
    int scanFrom = 0;           // every column before it is handed out
    int inside = 0;             // threads tracing in it
    bool carved = false;
    std::unique_ptr<std::atomic<bool>[]> done;  // per column: its rows traced
    std::atomic<int> doneCount{0};

  private:
    TracerTeam& team;
};

TracerTeam::TracerTeam(const RenderContext& context, SweepBuffer& sweep, int threads,
                       const StopRequest& stop)
    : context(context), sweep(sweep), stop(stop), columns(context.gridWidth()) {
    std::fegetenv(&environment);
    // Thousands of threads without a column made a render of milliseconds take minutes.
    const int useful = usefulTracers(columns, threads);
    // The calling thread traces too: one thread fewer of the team's own.
    for (int t = 1; t < useful; ++t) {
        try {
            team.emplace_back([this] { work(); });
        } catch (const std::system_error&) {  // no more threads to be had: trace on fewer
            break;
        }
    }
}

TracerTeam::~TracerTeam() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ending = true;
        closeAll();
        workChanged.notify_all();
    }
    for (std::thread& thread : team) thread.join();
}

ChunkTrace TracerTeam::trace(int firstRow, int rows, Color* rays) {
    std::unique_lock<std::mutex> lock(mutex);
    if (next && (next->rays.firstRow != firstRow || next->rays.rows != rows)) dropNext(lock);
    if (next) {
        asked = std::move(next);
    } else {
        const RayBlock block{firstRow, rows, rays, static_cast<std::size_t>(columns), 0};
        asked = std::make_unique<Block>(*this, block, columns);
    }
    if (expected) {
        next = std::make_unique<Block>(*this, *expected, columns);
        next->before = asked.get();
        expected.reset();
    }
    workChanged.notify_all();
    Block& block = *asked;
    while (!settled(block)) {
        if (!block.isClosed() && firstReady(block) >= 0) {
            traceIn(block, lock);
        } else {
            blockSettled.wait(lock);
        }
    }
    const ChunkTrace traced{block.carved, block.doneCount.load() < columns};
    if (next) {
        if (traced.stopped) next->close();
        next->before = nullptr;
    }
    asked.reset();
    return traced;
}

void TracerTeam::expect(int firstRow, int rows, Color* rays) {
    const std::lock_guard<std::mutex> lock(mutex);
    expected = RayBlock{firstRow, rows, rays, static_cast<std::size_t>(columns), 0};
}

bool TracerTeam::forgetExpected() {
    std::unique_lock<std::mutex> lock(mutex);
    expected.reset();
    if (!next) return true;
    for (const char handedOut : next->claimed) {
        if (handedOut != 0) return false;
    }
    dropNext(lock);
    return true;
}

BatchCounts TracerTeam::counts() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return batchCounts;
}

void TracerTeam::work() {
    std::fesetenv(&environment);
    std::unique_lock<std::mutex> lock(mutex);
    while (!ending) {
        Block* block = pick();
        if (block == nullptr) {
            workChanged.wait(lock);
        } else {
            traceIn(*block, lock);
        }
    }
}

TracerTeam::Block* TracerTeam::pick() {
    if (asked && !asked->isClosed() && firstReady(*asked) >= 0) return asked.get();
    if (next && !next->isClosed() && mayBegin() && firstReady(*next) >= 0) return next.get();
    return nullptr;
}

bool TracerTeam::mayBegin() const {
    // No block is begun on a stop: the render may then end before it.
    return !stop.raised();
}

void TracerTeam::traceIn(Block& block, std::unique_lock<std::mutex>& lock) {
    ++block.inside;
    lock.unlock();
    BatchCounts mine;
    const ChunkTrace traced = traceColumnsHere(context, sweep, block, block.rays, stop, mine);
    lock.lock();
    batchCounts += mine;
    block.carved = block.carved || traced.carved;
    // A ray given up: so are the others, of both blocks.
    if (traced.stopped) closeAll();
    if (--block.inside == 0) blockSettled.notify_all();
}

bool TracerTeam::settled(const Block& block) const {
    return block.inside == 0 && (block.doneCount.load() == columns || block.isClosed());
}

void TracerTeam::closeAll() {
    if (asked) asked->close();
    if (next) next->close();
}

void TracerTeam::dropNext(std::unique_lock<std::mutex>& lock) {
    next->close();
    blockSettled.wait(lock, [this] { return next->inside == 0; });
    next.reset();
}

ColumnSource::Run TracerTeam::take(Block& block, int most) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (block.isClosed() || (&block == next.get() && !mayBegin())) return {};
    const int first = firstReady(block);
    if (first < 0) return {};
    int end = first;
    while (end < columns && end - first < most && block.claimed[end] == 0 && ready(block, end)) {
        block.claimed[end++] = 1;
    }
    return {first, end};
}

void TracerTeam::finished(Block& block, int column) {
    block.done[column].store(true, std::memory_order_release);
    if (block.doneCount.fetch_add(1) + 1 < columns) return;
    // Every column of the block is done: so the next one is whole to begin.
    const std::lock_guard<std::mutex> lock(mutex);
    workChanged.notify_all();
    blockSettled.notify_all();
}

bool TracerTeam::ready(const Block& block, int column) const {
    return block.before == nullptr || block.before->done[column].load(std::memory_order_acquire);
}

int TracerTeam::firstReady(Block& block) {
    while (block.scanFrom < columns && block.claimed[block.scanFrom] != 0) ++block.scanFrom;
    for (int c = block.scanFrom; c < columns; ++c) {
        if (block.claimed[c] == 0 && ready(block, c)) return c;
    }
    return -1;
}

}  // namespace zantir
