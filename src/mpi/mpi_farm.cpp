#include "mpi/mpi_farm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mpi/mpi_link.h"
#include "mpi/mpi_protocol.h"
#include "render/column_chunk.h"
#include "render/parallel_for.h"
#include "scene/parameter_writer.h"

namespace zantir::mpi {

namespace {

// The smallest chunk is a block's cost over this many per chunk a rank holds: the chunks that
// end a block stay short, and the ranks end it together.
constexpr double kSmallestShare = 16;
// The sweep cells one chunk carries at most, so that a message stays far below 2 GiB.
constexpr std::size_t kMaxChunkCells = std::size_t{16} << 20;
// Between two looks for replies while rank 0 has nothing to trace.
constexpr auto kIdlePause = std::chrono::microseconds(100);
// How long the end of a stopped render waits for the replies still on their way.
constexpr auto kDrainLimit = std::chrono::seconds(2);

}  // namespace

MpiFarm::MpiFarm(int ranks) : ranks(ranks), silenceLimit(rankSilenceLimit()) {}

MpiFarm::~MpiFarm() = default;

void MpiFarm::begin(const SceneParams& params, RenderContext& renderContext) {
    context = &renderContext;
    threads = availableThreads();
    if (!tracer) tracer = std::make_unique<BackgroundTracer>();
    columnCost.assign(static_cast<std::size_t>(renderContext.gridWidth()), 1.0);
    const std::optional<std::string> text = parameterText(params);
    // Without a text that reads back to these parameters rank 0 traces every ray itself.
    if (!text) return;
    SceneHeader header{renderContext.sweep->bandRowCount(), renderContext.sweep->initialDepth};
    std::vector<std::byte> message = packMessage(header, text->size());
    std::memcpy(message.data() + sizeof(SceneHeader), text->data(), text->size());
    for (int rank = 1; rank < ranks; ++rank) {
        MPI_Send(message.data(), static_cast<int>(message.size()), MPI_BYTE, rank, kScene,
                 MPI_COMM_WORLD);
    }
    for (int rank = 1; rank < ranks; ++rank) {
        int ready = 0;
        MPI_Recv(&ready, 1, MPI_INT, rank, kReady, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (ready == 1) workers.push_back(Worker{rank});
    }
}

bool MpiFarm::traceBlock(int firstRow, int rows, Color* rays) {
    bool carved = false;
    return distribute(firstRow, rows, rays, false, carved);
}

bool MpiFarm::traceRowBeyondBand(int row, Color* rays) {
    SweepBuffer& sweep = *context->sweep;
    const bool fresh = !sweep.covers(row);
    sweep.beginRow(row);
    bool carved = false;
    const bool complete = distribute(row, 1, rays, fresh, carved);
    sweep.endRow(carved);
    return complete;
}

bool MpiFarm::distribute(int firstRow, int rows, Color* rays, bool fresh, bool& carved) {
    SweepBuffer& sweep = *context->sweep;
    const int gridWidth = context->gridWidth();
    const std::size_t bandLeft =
        static_cast<std::size_t>(sweep.bandRowCount() - (firstRow - sweep.bandFirstRow()));
    const std::size_t maxWidth = std::max<std::size_t>(1, kMaxChunkCells / bandLeft);
    chunks.clear();
    waiting.clear();
    blockFirstRow = firstRow;
    blockFresh = fresh;
    // Chunks of falling cost, by what the columns cost in the blocks before: the dear ones go
    // first, and the ranks finishing last take only small ones.
    // A rank holds two chunks (the one it traces and the next), rank 0 one.
    const double slots = static_cast<double>(2 * workers.size() + 1);
    double remaining = 0.0;
    for (double cost : columnCost) remaining += cost;
    const double smallest = remaining / (slots * kSmallestShare);
    for (int begin = 0; begin < gridWidth;) {
        const double target = std::max(smallest, remaining / (slots * 2));
        double cost = 0.0;
        int end = begin;
        while (end < gridWidth && static_cast<std::size_t>(end - begin) < maxWidth &&
               (end == begin || cost < target)) {
            cost += columnCost[static_cast<std::size_t>(end)];
            ++end;
        }
        remaining -= cost;
        waiting.push_back(static_cast<int>(chunks.size()));
        chunks.push_back(Chunk{begin, end, cost});
        begin = end;
    }
    std::sort(waiting.begin(), waiting.end(),
              [&](int a, int b) { return chunks[a].cost > chunks[b].cost; });
    for (int round = 0; round < 2; ++round) {
        for (Worker& worker : workers) {
            if (waiting.empty()) break;
            send(worker, waiting.front(), firstRow, rows, fresh);
            waiting.pop_front();
        }
    }
    bool stopped = false;
    // A stop lets the block go on for the grace it gives the rays, every rank's as this one's.
    bool givenUp = false;
    for (;;) {
        while (!stopped && takeReply(rays, rows, carved, stopped)) {
        }
        if (lostRank()) stopped = true;
        if (stop.givesUpRays()) givenUp = true;
        if (givenUp || stopped) break;
        if (!tracer->busy() && !waiting.empty()) {
            const Chunk chunk = chunks[waiting.front()];
            waiting.pop_front();
            tracer->start([this, chunk, firstRow, rows, rays, gridWidth, &sweep] {
                const auto start = std::chrono::steady_clock::now();
                const ChunkTrace traced = traceColumns(
                    *context, sweep, chunk.columnBegin, chunk.columnEnd, firstRow, rows, threads,
                    stop, rays + chunk.columnBegin, static_cast<std::size_t>(gridWidth));
                // No other thread touches these columns' costs until the trace is taken.
                noteCost(chunk, rows,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                             .count());
                return traced;
            });
            continue;
        }
        if (!tracer->busy() && outstanding == 0) break;
        ChunkTrace traced;
        if (tracer->waitFor(kIdlePause, traced)) {
            carved = carved || traced.carved;
            stopped = stopped || traced.stopped;
        }
    }
    // The chunk of this rank ends soon on a stop; it writes into `rays`, which must outlive it.
    if (tracer->busy()) stopped = tracer->wait().stopped || stopped;
    // A send to a rank lost may never complete.
    if (givenUp || lost) return false;
    completeSends();
    return !stopped;
}

void MpiFarm::send(Worker& worker, int id, int firstRow, int rows, bool fresh) {
    const SweepBuffer& sweep = *context->sweep;
    const Chunk& chunk = chunks[id];
    const int k = firstRow - sweep.bandFirstRow();
    TraceHeader header{
        id, firstRow,     rows, chunk.columnBegin, chunk.columnEnd, sweep.bandFirstRow(),
        k,  fresh ? 1 : 0};
    const std::size_t cells = fresh ? 0 : sweep.columnCells(chunk.columnBegin, chunk.columnEnd, k);
    std::vector<std::byte> message = packMessage(header, cells * sizeof(float));
    if (!fresh) {
        sweep.saveColumns(chunk.columnBegin, chunk.columnEnd, k,
                          reinterpret_cast<float*>(message.data() + sizeof(TraceHeader)));
    }
    sendBuffers.push_back(std::move(message));
    const std::vector<std::byte>& buffer = sendBuffers.back();
    MPI_Request request;
    MPI_Isend(buffer.data(), static_cast<int>(buffer.size()), MPI_BYTE, worker.rank, kTrace,
              MPI_COMM_WORLD, &request);
    sends.push_back(request);
    if (worker.inFlight == 0) worker.lastHeard = std::chrono::steady_clock::now();
    ++worker.inFlight;
    ++outstanding;
}

bool MpiFarm::takeReply(Color* rays, int rows, bool& carved, bool& stopped) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, kResult, MPI_COMM_WORLD, &arrived, &status);
    if (arrived == 0) return false;
    const std::vector<std::byte> message = receiveProbed(status);
    --outstanding;
    auto worker = std::find_if(workers.begin(), workers.end(),
                               [&](const Worker& w) { return w.rank == status.MPI_SOURCE; });
    if (worker == workers.end()) return true;
    if (message.empty()) {
        std::fprintf(stderr, "\nRank %d of the MPI job fell silent.\n", worker->rank);
        worker->lost = true;
        lost = true;
        stopped = true;
        return true;
    }
    --worker->inFlight;
    worker->lastHeard = std::chrono::steady_clock::now();
    const ResultHeader result = messageHeader<ResultHeader>(message);
    if (result.stopped != 0 || result.id < 0 || result.id >= static_cast<int>(chunks.size())) {
        stopped = true;
        return true;
    }
    // The next chunk holds other columns: it can go before this one's cells are stored. Near
    // the block's end a rank holds one chunk only, so that none is left with two to trace
    // while the others stand idle.
    const std::size_t spare = 2 * workers.size() + 1;
    if (!waiting.empty() && (worker->inFlight == 0 || waiting.size() > spare)) {
        send(*worker, waiting.front(), blockFirstRow, rows, blockFresh);
        waiting.pop_front();
    }
    const Chunk& chunk = chunks[result.id];
    SweepBuffer& sweep = *context->sweep;
    const int gridWidth = context->gridWidth();
    const std::size_t columns = static_cast<std::size_t>(chunk.columnEnd - chunk.columnBegin);
    const int k = blockFirstRow - sweep.bandFirstRow();
    const std::size_t cells = sweep.columnCells(chunk.columnBegin, chunk.columnEnd, k);
    const std::size_t rayCount = columns * static_cast<std::size_t>(rows);
    if (message.size() != sizeof(ResultHeader) + rayCount * sizeof(Color) + cells * sizeof(float)) {
        stopped = true;
        return true;
    }
    const std::byte* payload = message.data() + sizeof(ResultHeader);
    for (int j = 0; j < rows; ++j) {
        std::memcpy(rays + static_cast<std::size_t>(j) * gridWidth + chunk.columnBegin,
                    payload + static_cast<std::size_t>(j) * columns * sizeof(Color),
                    columns * sizeof(Color));
    }
    sweep.loadColumns(sweep.bandFirstRow(), chunk.columnBegin, chunk.columnEnd, k,
                      reinterpret_cast<const float*>(payload + rayCount * sizeof(Color)));
    noteCost(chunk, rows, static_cast<double>(result.microseconds) * 1e-6);
    carved = carved || result.carved != 0;
    return true;
}

bool MpiFarm::lostRank() {
    const auto now = std::chrono::steady_clock::now();
    for (;;) {
        int arrived = 0;
        MPI_Status status;
        if (MPI_Iprobe(MPI_ANY_SOURCE, kAlive, MPI_COMM_WORLD, &arrived, &status) != MPI_SUCCESS ||
            arrived == 0) {
            break;
        }
        receiveProbed(status);
        for (Worker& worker : workers) {
            if (worker.rank == status.MPI_SOURCE) worker.lastHeard = now;
        }
    }
    for (Worker& worker : workers) {
        if (!worker.lost && worker.inFlight > 0 && now - worker.lastHeard > silenceLimit) {
            std::fprintf(stderr, "\nRank %d of the MPI job fell silent.\n", worker.rank);
            worker.lost = true;
            lost = true;
        }
    }
    return lost;
}

void MpiFarm::noteCost(const Chunk& chunk, int rows, double seconds) {
    const double rays = static_cast<double>(chunk.columnEnd - chunk.columnBegin) * rows;
    // Never zero: a column that cost nothing must still end a chunk.
    const double each = std::max(seconds / rays, 1e-9);
    std::fill(columnCost.begin() + chunk.columnBegin, columnCost.begin() + chunk.columnEnd, each);
}

void MpiFarm::completeSends() {
    if (sends.empty()) return;
    MPI_Waitall(static_cast<int>(sends.size()), sends.data(), MPI_STATUSES_IGNORE);
    sends.clear();
    sendBuffers.clear();
}

bool MpiFarm::finish() {
    // The rank lost was named; the others leave at once, as rank 0 does.
    if (lost) {
        std::vector<int> alive;
        for (const Worker& worker : workers) {
            if (!worker.lost) alive.push_back(worker.rank);
        }
        sendBeforeLeaving(alive, kQuit, 1);
        return false;
    }
    // Replies to chunks handed out before a stop are taken and dropped, so that no rank waits
    // on its reply; a rank that died sends none, and the wait for it has an end.
    const auto giveUp = std::chrono::steady_clock::now() + kDrainLimit;
    while (outstanding > 0 && std::chrono::steady_clock::now() < giveUp) {
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, kResult, MPI_COMM_WORLD, &arrived, &status);
        if (arrived == 0) {
            std::this_thread::sleep_for(kIdlePause);
            continue;
        }
        receiveProbed(status);
        --outstanding;
        for (Worker& worker : workers) {
            if (worker.rank == status.MPI_SOURCE) --worker.inFlight;
        }
    }
    if (outstanding > 0) {
        // The lines on disk and the checkpoint are whole: only the silent rank is named.
        for (const Worker& worker : workers) {
            if (worker.inFlight > 0) {
                std::fprintf(stderr,
                             "\nRank %d of the MPI job sent no reply: it stopped or its machine "
                             "was lost.\n",
                             worker.rank);
            }
        }
        return false;
    }
    completeSends();
    int empty = 0;
    for (int rank = 1; rank < ranks; ++rank) {
        MPI_Send(&empty, 0, MPI_INT, rank, kQuit, MPI_COMM_WORLD);
    }
    return true;
}

}  // namespace zantir::mpi
