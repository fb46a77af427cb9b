#pragma once

#include <mpi.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "mpi/background_tracer.h"
#include "mpi/mpi_link.h"
#include "platform/stop_request.h"
#include "render/column_queue.h"
#include "render/ray_farm.h"

namespace zantir::mpi {

// Rank 0's side of a render over MPI. The first block of lines (and the first after a band
// restart or a resume) is cut into one run of columns per rank, rank 0 included, of equal cost
// by what the columns cost before. A rank that finishes first takes over the upper half of the
// columns that the rank with the most left has not begun, so that the ranks end the block
// together however wrong the guess was. The sweep cells of a column stay in the band of the
// rank that traced it last, which traces it again in the next block: cells travel with the
// columns a rank takes over, once, and to rank 0 only when it writes a checkpoint. A row beyond
// the band is traced the same way; it restarts the band only if a ray of some chunk carved.
// Blocks are pipelined: a rank done with its columns of a block, when nothing of that block is
// left to hand out, begins the next block's rows of the same columns (their cells are its own),
// while the other ranks end this block; it takes over another rank's columns only when it has
// none of its own left to trace.
class MpiFarm : public RayFarm {
  public:
    explicit MpiFarm(int ranks);
    ~MpiFarm() override;

    void begin(const SceneParams& params, RenderContext& context) override;
    bool traceBlock(int firstRow, int rows, Color* rays) override;
    bool traceRowBeyondBand(int row, Color* rays) override;
    double blockSeconds() const override;
    int firstBlockLines() const override;
    bool tracesAhead() const override { return true; }
    // The rays of the next block come in replies, kept until it is traced: `rays` is unused.
    bool expectBlock(int firstRow, int rows, bool gatherFirst, Color* rays) override;
    bool forgetExpected() override;
    bool gatherBand(int row) override;

    // Tells every rank that the work is over, once the replies still coming are in; false, with
    // the silent ranks named on stderr, when some never came.
    bool finish();
    // A rank was lost: the job cannot end in order, MPI_Finalize would wait for that rank.
    bool rankLost() const { return lost; }

  private:
    struct Chunk {
        int columnBegin;
        int columnEnd;   // moves down as columns are given up
        int knownNext;   // no column from here on was begun, as far as rank 0 knows
        int owner = -1;  // the rank tracing it, once handed out
        int holder = 0;  // the rank whose band holds its cells
        bool done = false;
        bool stealing = false;           // its rank was asked to give some columns up
        bool spent = false;              // it has too few columns left to give any up
        std::vector<std::byte> reply{};  // of a chunk of the next block, until that is traced
    };
    // The next block, which ranks done with this one may begin, and its chunks handed out.
    struct Ahead {
        int firstRow = 0;
        int rows = 0;  // 0: the render promised no next block
        std::vector<Chunk> chunks{};
        std::vector<char> taken{};  // per column: in one of the chunks
        int outstanding = 0;        // chunks whose reply has not come
        bool gatherFirst = false;   // none may be begun before the band is gathered
    };
    struct Worker {
        int rank;
        int inFlight = 0;
        int asked = 0;  // requests to give columns up it has not answered
        // The chunks handed to it, in the order it traces them: only the first can give
        // columns up, the others are not begun.
        std::deque<int> queue{};
        std::deque<int> aheadQueue{};  // the chunks of the next block handed to it
        std::chrono::steady_clock::time_point lastHeard{};
        bool lost = false;
    };
    // Takes the signs of life waiting; names on stderr a rank at work silent too long. True
    // when one was.
    bool lostRank();
    bool distribute(int firstRow, int rows, Color* rays, bool fresh, bool& carved);
    // The chunks of a block but the columns `covered` (begun ahead): runs of columns by the
    // rank that holds their cells, or runs of equal cost when rank 0 holds every cell.
    void cutBlock(std::size_t maxWidth, const std::vector<char>& covered);
    // Takes the chunks of the block that ranks began while the one before ended; false when
    // they are of other rows (the band then holds carves of rows not asked for).
    bool takeAhead(int firstRow, int rows);
    // Hands `worker`, done with this block, the next block's rows of the columns it traced in
    // this one; false when it has none.
    bool sendAhead(Worker& worker);
    // Takes the rays of a chunk of this block.
    bool placeRays(const Chunk& chunk, const std::vector<std::byte>& reply);
    // Takes a reply to a request to give columns up, with the cells of the columns given up.
    void takeCut(const MPI_Status& status, bool& stopped);
    void send(Worker& worker, int id);
    void sendChunk(Worker& worker, const Chunk& chunk, int id, int firstRow, int rows, bool fresh);
    // Rank 0 traces chunk `id` on its own thread; ownDone takes what it made.
    void traceOwn(int id);
    void ownDone(const ChunkTrace& traced, bool& carved, bool& stopped);
    // Frees columns for `thief` (null: rank 0), at once from rank 0's own chunk or with a
    // request to the rank with the most columns left.
    void stealFor(const Worker* thief);
    // Chunk `id` ends at `end` (-1: it keeps its columns); the columns beyond wait for a rank.
    void split(int id, int next, int end);
    // Takes one reply if one is waiting; false if none is.
    bool takeReply(bool& carved, bool& stopped);
    // Names `worker` on stderr as lost and stops the render: the job ends with its block.
    void loseWorker(Worker& worker, bool& stopped);
    void completeSends();
    // Keeps what a traced chunk cost, per ray, as the guess for its columns in the next block.
    void noteCost(const Chunk& chunk, int rows, double seconds);

    int ranks;
    RenderContext* context = nullptr;
    std::vector<Worker> workers;     // the ranks that set the scene up
    std::vector<Chunk> chunks;       // of the block being traced
    std::deque<int> waiting;         // chunks not handed out yet
    std::vector<double> columnCost;  // seconds per ray of each column, lately
    std::vector<int> holder;         // the rank whose band holds each column's cells
    std::vector<char> doneHere;      // per column: traced in this block
    Ahead ahead;                     // the block after this one
    Ahead promised;                  // the block after that, once this one is begun
    std::vector<MPI_Request> sends;
    std::deque<std::vector<std::byte>> sendBuffers;
    int outstanding = 0;  // chunks handed out whose reply has not come
    int steals = 0;       // requests to give columns up whose reply has not come
    int blockFirstRow = 0;
    int blockRows = 0;
    Color* blockRays = nullptr;
    bool blockFresh = false;
    int ownChunk = -1;  // the chunk rank 0 traces, -1 when none
    std::unique_ptr<ColumnQueue> ownQueue;
    std::chrono::steady_clock::time_point ownStart;
    int threads = 1;
    const StopRequest stop;
    const std::chrono::steady_clock::duration silenceLimit;
    AwayClock awayClock;  // of lostRank's looks
    bool lost = false;
    std::unique_ptr<BackgroundTracer> tracer;  // rank 0's own chunks
};

}  // namespace zantir::mpi
