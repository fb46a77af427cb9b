#pragma once

#include <mpi.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "mpi/background_tracer.h"
#include "platform/stop_request.h"
#include "render/ray_farm.h"

namespace zantir::mpi {

// Rank 0's side of a render over MPI. Each block of lines is cut into chunks of columns, which
// go to the ranks as they finish (two at a time each while many are left, so that none waits for
// the next) and to rank 0 itself between the replies. A chunk carries the sweep cells of its
// columns from the block's first row down and brings them back carved: rank 0 keeps the whole band,
// for the lines that follow and for the checkpoint. A row beyond the band is traced the same way;
// it restarts the band only if a ray of some chunk carved.
class MpiFarm : public RayFarm {
  public:
    explicit MpiFarm(int ranks);
    ~MpiFarm() override;

    void begin(const SceneParams& params, RenderContext& context) override;
    bool traceBlock(int firstRow, int rows, Color* rays) override;
    bool traceRowBeyondBand(int row, Color* rays) override;
    double blockSeconds() const override;

    // Tells every rank that the work is over, once the replies still coming are in; false, with
    // the silent ranks named on stderr, when some never came.
    bool finish();
    // A rank was lost: the job cannot end in order, MPI_Finalize would wait for that rank.
    bool rankLost() const { return lost; }

  private:
    struct Chunk {
        int columnBegin;
        int columnEnd;
        double cost;  // as the columns' costs foresaw it
    };
    struct Worker {
        int rank;
        int inFlight = 0;
        std::chrono::steady_clock::time_point lastHeard{};
        bool lost = false;
    };
    // Takes the signs of life waiting; names on stderr a rank at work silent too long. True
    // when one was.
    bool lostRank();
    bool distribute(int firstRow, int rows, Color* rays, bool fresh, bool& carved);
    void send(Worker& worker, int id, int firstRow, int rows, bool fresh);
    // Takes one reply if one is waiting; false if none is.
    bool takeReply(Color* rays, int rows, bool& carved, bool& stopped);
    void completeSends();
    // Keeps what a traced chunk cost, per ray, as the guess for its columns in the next block.
    void noteCost(const Chunk& chunk, int rows, double seconds);

    int ranks;
    RenderContext* context = nullptr;
    std::vector<Worker> workers;     // the ranks that set the scene up
    std::vector<Chunk> chunks;       // of the block being traced
    std::deque<int> waiting;         // chunks not handed out yet, dearest first
    std::vector<double> columnCost;  // seconds per ray of each column, lately
    std::vector<MPI_Request> sends;
    std::deque<std::vector<std::byte>> sendBuffers;
    int outstanding = 0;  // chunks handed out whose reply has not come
    int blockFirstRow = 0;
    bool blockFresh = false;
    int threads = 1;
    const StopRequest stop;
    const std::chrono::steady_clock::duration silenceLimit;
    bool lost = false;
    std::unique_ptr<BackgroundTracer> tracer;  // rank 0's own chunks
};

}  // namespace zantir::mpi
