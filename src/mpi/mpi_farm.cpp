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

// Ranks done with a block go on with the next, so a block's end costs little. A stop may wait
// for the block being traced and the next one begun ahead: blocks of an eighth of a second (a
// quarter at most) end both within the grace that a stop gives the rays being traced.
constexpr double kBlockSeconds = 0.125;
// A block's sweep cells travel to the ranks and back whatever its size: the first blocks,
// where carves from empty space reach far down the band, are not made tiny.
constexpr int kFirstBlockLines = 32;
// The sweep cells one chunk carries at most, so that a message stays far below 2 GiB.
constexpr std::size_t kMaxChunkCells = std::size_t{16} << 20;
// Between two looks for replies while rank 0 has nothing to trace, or traces on its other
// thread: each look wakes a core, and ranks done with a block have the next one to go on with.
constexpr auto kIdlePause = std::chrono::microseconds(250);
// How long the end of a stopped render waits for the replies still on their way.
constexpr auto kDrainLimit = std::chrono::seconds(2);

}  // namespace

MpiFarm::MpiFarm(int ranks) : ranks(ranks), silenceLimit(rankSilenceLimit()) {}

MpiFarm::~MpiFarm() = default;

void MpiFarm::begin(const SceneParams& params, RenderContext& renderContext) {
    context = &renderContext;
    threads = availableThreads();
    // A rank lost ends the sequence with the frame it was lost in; none is asked again.
    if (lost) return;
    // An animation begins once per frame: the ranks that set the last frame up are asked again.
    workers.clear();
    if (!tracer) tracer = std::make_unique<BackgroundTracer>();
    columnCost.assign(static_cast<std::size_t>(renderContext.gridWidth()), 1.0);
    holder.assign(static_cast<std::size_t>(renderContext.gridWidth()), 0);
    doneHere.assign(static_cast<std::size_t>(renderContext.gridWidth()), 0);
    ahead = Ahead{};
    promised = Ahead{};
    const std::optional<std::string> text = parameterText(params);
    // Without a text that reads back to these parameters rank 0 traces every ray itself.
    if (!text) return;
    // The ranks sample the texture rank 0 read: no other host needs the file, and none can
    // hold other bytes under its name.
    static const std::vector<std::uint8_t> kNoTexture;
    const std::vector<std::uint8_t>& texture =
        renderContext.texture ? renderContext.texture->fileBytes() : kNoTexture;
    SceneHeader header{renderContext.sweep->bandRowCount(), renderContext.sweep->initialDepth,
                       texture.size()};
    sendBuffers.push_back(packMessage(header, text->size()));
    std::vector<std::byte>& message = sendBuffers.back();
    std::memcpy(message.data() + sizeof(SceneHeader), text->data(), text->size());
    // A rank stopped between two frames takes no message: a send that waits for it ends at the
    // silence limit, and the rank is named as one lost at work is.
    std::vector<std::vector<MPI_Request>> scenes(static_cast<std::size_t>(ranks));
    for (int rank = 1; rank < ranks; ++rank) {
        std::vector<MPI_Request>& requests = scenes[static_cast<std::size_t>(rank)];
        requests.emplace_back();
        MPI_Isend(message.data(), static_cast<int>(message.size()), MPI_BYTE, rank, kScene,
                  MPI_COMM_WORLD, &requests.back());
        for (std::size_t at = 0; at < texture.size(); at += kTexturePiece) {
            const std::size_t piece = std::min(kTexturePiece, texture.size() - at);
            requests.emplace_back();
            MPI_Isend(texture.data() + at, static_cast<int>(piece), MPI_BYTE, rank, kTexture,
                      MPI_COMM_WORLD, &requests.back());
        }
    }
    // A rank that dies while it sets the scene up never answers: it is named as a rank lost
    // later is, and the render stops at its first block.
    const auto sendGiveUp = std::chrono::steady_clock::now() + silenceLimit;
    std::vector<bool> unreached(static_cast<std::size_t>(ranks), false);
    for (int rank = 1; rank < ranks; ++rank) {
        std::vector<MPI_Request>& requests = scenes[static_cast<std::size_t>(rank)];
        int done = 0;
        while (MPI_Testall(static_cast<int>(requests.size()), requests.data(), &done,
                           MPI_STATUSES_IGNORE) == MPI_SUCCESS &&
               done == 0 && std::chrono::steady_clock::now() < sendGiveUp) {
            std::this_thread::sleep_for(kIdlePause);
        }
        unreached[static_cast<std::size_t>(rank)] = done == 0;
    }
    // The scene stays with the sends that never ended, which may still read it.
    if (std::find(unreached.begin(), unreached.end(), true) == unreached.end()) {
        sendBuffers.pop_back();
    }
    const auto giveUp = std::chrono::steady_clock::now() + silenceLimit;
    for (int rank = 1; rank < ranks; ++rank) {
        int ready = 0;
        int arrived = 0;
        MPI_Status status;
        while (!unreached[static_cast<std::size_t>(rank)] &&
               MPI_Iprobe(rank, kReady, MPI_COMM_WORLD, &arrived, &status) == MPI_SUCCESS &&
               arrived == 0 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(kIdlePause);
        }
        if (arrived == 0) {
            std::fprintf(stderr, "\nRank %d of the MPI job fell silent.\n", rank);
            Worker silent{rank};
            silent.lost = true;
            workers.push_back(silent);
            lost = true;
            continue;
        }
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
    // A restarted band holds the initial depth everywhere, as rank 0's does.
    if (fresh) std::fill(holder.begin(), holder.end(), 0);
    bool carved = false;
    const bool complete = distribute(row, 1, rays, fresh, carved);
    sweep.endRow(carved);
    // Nothing carved: the band did not restart, and rank 0's cells are all initial as well.
    if (fresh && !carved) std::fill(holder.begin(), holder.end(), 0);
    return complete;
}

bool MpiFarm::distribute(int firstRow, int rows, Color* rays, bool fresh, bool& carved) {
    if (lost) return false;
    SweepBuffer& sweep = *context->sweep;
    const std::size_t bandLeft =
        static_cast<std::size_t>(sweep.bandRowCount() - (firstRow - sweep.bandFirstRow()));
    const std::size_t maxWidth = std::max<std::size_t>(1, kMaxChunkCells / bandLeft);
    chunks.clear();
    waiting.clear();
    blockFirstRow = firstRow;
    blockRows = rows;
    blockRays = rays;
    blockFresh = fresh;
    steals = 0;
    std::fill(doneHere.begin(), doneHere.end(), 0);
    for (Worker& worker : workers) worker.queue.clear();
    if (!takeAhead(firstRow, rows)) return false;
    cutBlock(maxWidth, ahead.taken);
    // The block after this one, which ranks may begin once they are done with this one.
    ahead = std::move(promised);
    promised = Ahead{};
    ahead.taken.assign(doneHere.size(), 0);
    // Each rank has its own columns at once, to trace one after the other; the columns of rank
    // 0's band wait for whoever is free first, rank 0 before any.
    std::deque<int> spread;
    for (int id : waiting) {
        const int rank = chunks[static_cast<std::size_t>(id)].holder;
        auto worker = std::find_if(workers.begin(), workers.end(),
                                   [&](const Worker& w) { return w.rank == rank; });
        if (rank != 0 && worker != workers.end()) {
            send(*worker, id);
        } else {
            spread.push_back(id);
        }
    }
    waiting = std::move(spread);
    for (Worker& worker : workers) {
        if (waiting.empty()) break;
        if (worker.inFlight > 0) continue;
        send(worker, waiting.front());
        waiting.pop_front();
    }
    bool stopped = false;
    // A stop lets the block go on for the grace it gives the rays, every rank's as this one's.
    bool givenUp = false;
    for (;;) {
        while (!stopped && takeReply(carved, stopped)) {
        }
        if (lostRank()) stopped = true;
        if (stop.givesUpRays()) givenUp = true;
        if (givenUp || stopped) break;
        ChunkTrace traced;
        if (ownChunk >= 0 && tracer->waitFor(std::chrono::microseconds(0), traced)) {
            ownDone(traced, carved, stopped);
            continue;
        }
        if (ownChunk < 0) {
            if (waiting.empty()) stealFor(nullptr);
            if (!waiting.empty()) {
                traceOwn(waiting.front());
                waiting.pop_front();
                continue;
            }
        }
        for (Worker& worker : workers) {
            if (worker.lost || worker.inFlight > 0) continue;
            // Its own columns of the next block before another rank's of this one: their
            // cells need not move.
            if (waiting.empty() && sendAhead(worker)) continue;
            if (waiting.empty()) stealFor(&worker);
            if (waiting.empty()) continue;
            send(worker, waiting.front());
            waiting.pop_front();
        }
        if (ownChunk < 0 && outstanding == 0 && steals == 0 && waiting.empty()) break;
        if (ownChunk >= 0) {
            if (tracer->waitFor(kIdlePause, traced)) ownDone(traced, carved, stopped);
        } else {
            std::this_thread::sleep_for(kIdlePause);
        }
    }
    // The chunk of this rank ends soon on a stop; it writes into `rays`, which must outlive it.
    if (ownChunk >= 0) {
        ownQueue->close();
        stopped = tracer->wait().stopped || stopped;
        ownChunk = -1;
    }
    // A send to a rank lost may never complete.
    if (givenUp || lost) return false;
    completeSends();
    return !stopped;
}

void MpiFarm::cutBlock(std::size_t maxWidth, const std::vector<char>& covered) {
    const int gridWidth = context->gridWidth();
    const auto column = [](int c) { return static_cast<std::size_t>(c); };
    if (std::any_of(holder.begin(), holder.end(), [](int rank) { return rank != 0; })) {
        // Runs of one holder; those of rank 0's band carry their cells, within a message.
        for (int begin = 0; begin < gridWidth;) {
            if (covered[column(begin)] != 0) {
                ++begin;
                continue;
            }
            const int rank = holder[column(begin)];
            int end = begin + 1;
            while (end < gridWidth && covered[column(end)] == 0 && holder[column(end)] == rank &&
                   (rank != 0 || static_cast<std::size_t>(end - begin) < maxWidth)) {
                ++end;
            }
            waiting.push_back(static_cast<int>(chunks.size()));
            chunks.push_back(Chunk{begin, end, begin, -1, rank});
            begin = end;
        }
        return;
    }
    // One run of columns per rank, of equal cost by what the columns cost in the blocks
    // before; a rank that finishes first takes over half of what another has not begun.
    const double shares = static_cast<double>(workers.size() + 1);
    double total = 0.0;
    for (double cost : columnCost) total += cost;
    double cost = 0.0;
    int begin = 0;
    for (int end = 0; end < gridWidth;) {
        cost += columnCost[static_cast<std::size_t>(end)];
        ++end;
        const double share = static_cast<double>(chunks.size() + 1) * total / shares;
        if (end == gridWidth || cost >= share ||
            static_cast<std::size_t>(end - begin) == maxWidth) {
            waiting.push_back(static_cast<int>(chunks.size()));
            chunks.push_back(Chunk{begin, end, begin});
            begin = end;
        }
    }
}

double MpiFarm::blockSeconds() const {
    return kBlockSeconds;
}

int MpiFarm::firstBlockLines() const {
    return kFirstBlockLines;
}

bool MpiFarm::expectBlock(int firstRow, int rows, bool gatherFirst, Color*) {
    if (lost || workers.empty()) return false;
    promised = Ahead{firstRow, rows};
    promised.gatherFirst = gatherFirst;
    return true;
}

bool MpiFarm::forgetExpected() {
    if (!ahead.chunks.empty()) return false;
    ahead = Ahead{};
    return true;
}

bool MpiFarm::takeAhead(int firstRow, int rows) {
    if (ahead.chunks.empty()) {
        ahead.taken.assign(doneHere.size(), 0);
        return true;
    }
    if (ahead.firstRow != firstRow || ahead.rows != rows) {
        std::fprintf(stderr, "\nThe MPI job traced rows ahead that the render did not ask for.\n");
        return false;
    }
    chunks = std::move(ahead.chunks);
    ahead.chunks.clear();
    outstanding += ahead.outstanding;
    ahead.outstanding = 0;
    for (Worker& worker : workers) {
        worker.queue = std::move(worker.aheadQueue);
        worker.aheadQueue.clear();
    }
    for (Chunk& chunk : chunks) {
        if (!chunk.done) continue;
        if (!placeRays(chunk, chunk.reply)) return false;
        chunk.reply = {};
        std::fill(doneHere.begin() + chunk.columnBegin, doneHere.begin() + chunk.columnEnd, 1);
    }
    return true;
}

bool MpiFarm::sendAhead(Worker& worker) {
    // After a stop the render may end at this block: the band must then be its state here.
    if (ahead.rows == 0 || ahead.gatherFirst || stop.raised()) return false;
    const int gridWidth = context->gridWidth();
    const auto mine = [&](int c) {
        const auto at = static_cast<std::size_t>(c);
        return holder[at] == worker.rank && doneHere[at] != 0 && ahead.taken[at] == 0;
    };
    bool sent = false;
    for (int begin = 0; begin < gridWidth;) {
        if (!mine(begin)) {
            ++begin;
            continue;
        }
        int end = begin + 1;
        while (end < gridWidth && mine(end)) ++end;
        const int id = static_cast<int>(ahead.chunks.size());
        ahead.chunks.push_back(Chunk{begin, end, begin, -1, worker.rank});
        std::fill(ahead.taken.begin() + begin, ahead.taken.begin() + end, 1);
        sendChunk(worker, ahead.chunks.back(), id, ahead.firstRow, ahead.rows, false);
        ahead.chunks.back().owner = worker.rank;
        worker.aheadQueue.push_back(id);
        ++ahead.outstanding;
        sent = true;
        begin = end;
    }
    return sent;
}

void MpiFarm::traceOwn(int id) {
    Chunk& chunk = chunks[static_cast<std::size_t>(id)];
    chunk.owner = 0;
    ownChunk = id;
    ownQueue = std::make_unique<ColumnQueue>(chunk.columnBegin, chunk.columnEnd);
    ownStart = std::chrono::steady_clock::now();
    const int gridWidth = context->gridWidth();
    tracer->start([this, gridWidth] {
        return traceColumns(*context, *context->sweep, *ownQueue, 0, blockFirstRow, blockRows,
                            threads, stop, blockRays, static_cast<std::size_t>(gridWidth));
    });
}

void MpiFarm::ownDone(const ChunkTrace& traced, bool& carved, bool& stopped) {
    Chunk& chunk = chunks[static_cast<std::size_t>(ownChunk)];
    // Columns given up meanwhile are another chunk's now.
    chunk.columnEnd = ownQueue->end();
    chunk.done = true;
    ownChunk = -1;
    carved = carved || traced.carved;
    stopped = stopped || traced.stopped;
    noteCost(chunk, blockRows,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - ownStart).count());
}

void MpiFarm::stealFor(const Worker* thief) {
    // The chunk with the most columns not known to be begun, of a rank not asked already.
    Chunk* victim = nullptr;
    for (Chunk& chunk : chunks) {
        if (chunk.done || chunk.owner < 0 || chunk.stealing || chunk.spent) continue;
        if (thief != nullptr && chunk.owner == thief->rank) continue;
        if (chunk.owner != 0) {
            const int id = static_cast<int>(&chunk - chunks.data());
            auto owner = std::find_if(workers.begin(), workers.end(),
                                      [&](const Worker& w) { return w.rank == chunk.owner; });
            if (owner == workers.end() || owner->queue.empty() || owner->queue.front() != id) {
                continue;
            }
        }
        if (victim == nullptr ||
            chunk.columnEnd - chunk.knownNext > victim->columnEnd - victim->knownNext) {
            victim = &chunk;
        }
    }
    if (victim == nullptr || victim->columnEnd - victim->knownNext < 2) return;
    const int id = static_cast<int>(victim - chunks.data());
    if (victim->owner == 0) {
        const int next = ownQueue->next();
        const int left = ownQueue->end() - next;
        if (left < 2) {
            victim->spent = true;
            return;
        }
        split(id, next, ownQueue->shrinkTo(next + (left + 1) / 2));
        return;
    }
    for (Worker& worker : workers) {
        if (worker.rank != victim->owner) continue;
        // A rank asked must answer, done with its chunk or not: it is at work until it does.
        if (worker.inFlight == 0 && worker.asked == 0) {
            worker.lastHeard = std::chrono::steady_clock::now();
        }
        ++worker.asked;
    }
    victim->stealing = true;
    ++steals;
    const std::int32_t asked[2] = {blockFirstRow, id};
    MPI_Send(asked, 2, MPI_INT32_T, victim->owner, kSteal, MPI_COMM_WORLD);
}

void MpiFarm::split(int id, int next, int end) {
    Chunk& chunk = chunks[static_cast<std::size_t>(id)];
    chunk.knownNext = std::max(chunk.knownNext, next);
    if (end < 0 || end >= chunk.columnEnd) {
        chunk.spent = true;
        return;
    }
    // Its cells are in rank 0's band by now: they came with the cut.
    const Chunk rest{end, chunk.columnEnd, end};
    chunk.columnEnd = end;
    waiting.push_back(static_cast<int>(chunks.size()));
    chunks.push_back(rest);
}

void MpiFarm::send(Worker& worker, int id) {
    Chunk& chunk = chunks[static_cast<std::size_t>(id)];
    chunk.owner = worker.rank;
    sendChunk(worker, chunk, id, blockFirstRow, blockRows, blockFresh);
    worker.queue.push_back(id);
    ++outstanding;
}

void MpiFarm::sendChunk(Worker& worker, const Chunk& chunk, int id, int firstRow, int rows,
                        bool fresh) {
    const SweepBuffer& sweep = *context->sweep;
    const int k = firstRow - sweep.bandFirstRow();
    // Beneath the deepest row any carve reached the cells hold the initial depth: they need
    // not travel. A band that just restarted holds it everywhere; a rank holds its own.
    const bool held = chunk.holder == worker.rank && !fresh;
    const int cellEnd = fresh  ? k
                        : held ? kCellsHeld
                               : sweep.touchedEnd(chunk.columnBegin, chunk.columnEnd, k);
    TraceHeader header{id, firstRow, rows, chunk.columnBegin, chunk.columnEnd, sweep.bandFirstRow(),
                       k,  cellEnd};
    const std::size_t cells =
        held ? 0 : sweep.columnCells(chunk.columnBegin, chunk.columnEnd, k, cellEnd);
    std::vector<std::byte> message = packMessage(header, cells * sizeof(float));
    if (!held) {
        sweep.saveColumns(chunk.columnBegin, chunk.columnEnd, k, cellEnd,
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
}

bool MpiFarm::takeReply(bool& carved, bool& stopped) {
    int arrived = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, kCut, MPI_COMM_WORLD, &arrived, &status);
    if (arrived != 0) {
        takeCut(status, stopped);
        return true;
    }
    MPI_Iprobe(MPI_ANY_SOURCE, kResult, MPI_COMM_WORLD, &arrived, &status);
    if (arrived == 0) return false;
    std::vector<std::byte> message = receiveProbed(status);
    auto worker = std::find_if(workers.begin(), workers.end(),
                               [&](const Worker& w) { return w.rank == status.MPI_SOURCE; });
    if (worker == workers.end()) {
        --outstanding;
        return true;
    }
    if (message.empty()) {
        --outstanding;
        loseWorker(*worker, stopped);
        return true;
    }
    --worker->inFlight;
    worker->lastHeard = std::chrono::steady_clock::now();
    const ResultHeader result = messageHeader<ResultHeader>(message);
    // A chunk of the next block, begun while this one ends: its rays wait for their block.
    const bool early = ahead.rows > 0 && result.firstRow == ahead.firstRow;
    std::vector<Chunk>& list = early ? ahead.chunks : chunks;
    std::deque<int>& queue = early ? worker->aheadQueue : worker->queue;
    --(early ? ahead.outstanding : outstanding);
    if (result.stopped != 0) {
        stopped = true;
        return true;
    }
    // Every rank replies to the chunks it was handed, with a part of their columns: any other
    // reply is one cut short by the death of its rank (Open MPI may end the receive of a
    // reply whose sender died with the bytes never read), and the rank is named as lost.
    if ((!early && result.firstRow != blockFirstRow) || result.id < 0 ||
        result.id >= static_cast<int>(list.size()) ||
        result.columnEnd <= list[static_cast<std::size_t>(result.id)].columnBegin ||
        result.columnEnd > list[static_cast<std::size_t>(result.id)].columnEnd) {
        loseWorker(*worker, stopped);
        return true;
    }
    // The columns it gave up: their reply, sent before this one, brings their cells, and
    // must be in before they go to another rank.
    if (result.columnEnd < list[static_cast<std::size_t>(result.id)].columnEnd &&
        list[static_cast<std::size_t>(result.id)].stealing) {
        MPI_Status cutStatus;
        MPI_Probe(status.MPI_SOURCE, kCut, MPI_COMM_WORLD, &cutStatus);
        takeCut(cutStatus, stopped);
    }
    auto queued = std::find(queue.begin(), queue.end(), result.id);
    if (queued != queue.end()) queue.erase(queued);
    Chunk& chunk = list[static_cast<std::size_t>(result.id)];
    if (result.columnEnd != chunk.columnEnd || chunk.columnEnd <= chunk.columnBegin) {
        loseWorker(*worker, stopped);
        return true;
    }
    chunk.done = true;
    const int rows = early ? ahead.rows : blockRows;
    const std::size_t rayCount = static_cast<std::size_t>(chunk.columnEnd - chunk.columnBegin) *
                                 static_cast<std::size_t>(rows);
    if (message.size() != sizeof(ResultHeader) + rayCount * sizeof(Color)) {
        loseWorker(*worker, stopped);
        return true;
    }
    if (early) {
        chunk.reply = std::move(message);
    } else {
        placeRays(chunk, message);
        std::fill(doneHere.begin() + chunk.columnBegin, doneHere.begin() + chunk.columnEnd, 1);
        carved = carved || result.carved != 0;
    }
    std::fill(holder.begin() + chunk.columnBegin, holder.begin() + chunk.columnEnd, worker->rank);
    noteCost(chunk, rows, static_cast<double>(result.microseconds) * 1e-6);
    return true;
}

void MpiFarm::loseWorker(Worker& worker, bool& stopped) {
    std::fprintf(stderr, "\nRank %d of the MPI job fell silent.\n", worker.rank);
    worker.lost = true;
    lost = true;
    stopped = true;
}

bool MpiFarm::placeRays(const Chunk& chunk, const std::vector<std::byte>& reply) {
    const int gridWidth = context->gridWidth();
    const std::size_t columns = static_cast<std::size_t>(chunk.columnEnd - chunk.columnBegin);
    if (reply.size() != sizeof(ResultHeader) + columns * blockRows * sizeof(Color)) return false;
    const std::byte* payload = reply.data() + sizeof(ResultHeader);
    for (int j = 0; j < blockRows; ++j) {
        std::memcpy(blockRays + static_cast<std::size_t>(j) * gridWidth + chunk.columnBegin,
                    payload + static_cast<std::size_t>(j) * columns * sizeof(Color),
                    columns * sizeof(Color));
    }
    return true;
}

void MpiFarm::takeCut(const MPI_Status& status, bool& stopped) {
    const std::vector<std::byte> message = receiveProbed(status);
    --steals;
    Worker* from = nullptr;
    for (Worker& worker : workers) {
        if (worker.rank != status.MPI_SOURCE) continue;
        --worker.asked;
        worker.lastHeard = std::chrono::steady_clock::now();
        from = &worker;
    }
    // A cut that does not fit was cut short by the death of its rank, as a reply can be.
    const auto broken = [&] {
        if (from != nullptr) {
            loseWorker(*from, stopped);
        } else {
            stopped = true;
        }
    };
    const CutReply cut = messageHeader<CutReply>(message);
    if (message.size() < sizeof(CutReply) || cut.firstRow != blockFirstRow || cut.id < 0 ||
        cut.id >= static_cast<int>(chunks.size())) {
        broken();
        return;
    }
    Chunk& chunk = chunks[static_cast<std::size_t>(cut.id)];
    chunk.stealing = false;
    if (cut.end < 0) {
        if (message.size() != sizeof(CutReply)) broken();
        split(cut.id, cut.next, cut.end);
        return;
    }
    SweepBuffer& sweep = *context->sweep;
    const int k = blockFirstRow - sweep.bandFirstRow();
    if (cut.end <= chunk.columnBegin || cut.columnEnd != chunk.columnEnd ||
        cut.end >= cut.columnEnd || cut.cellEnd < k || cut.cellEnd > sweep.bandRowCount() ||
        message.size() !=
            sizeof(CutReply) +
                sweep.columnCells(cut.end, cut.columnEnd, k, cut.cellEnd) * sizeof(float)) {
        broken();
        return;
    }
    // The columns given up move to rank 0's band, and from there to the rank that takes them.
    sweep.loadColumns(sweep.bandFirstRow(), cut.end, cut.columnEnd, k, cut.cellEnd,
                      reinterpret_cast<const float*>(message.data() + sizeof(CutReply)));
    std::fill(holder.begin() + cut.end, holder.begin() + cut.columnEnd, 0);
    split(cut.id, cut.next, cut.end);
}

bool MpiFarm::gatherBand(int row) {
    // Ranks that began the next block hold its carves: the band is past `row` there.
    if (lost || !ahead.chunks.empty()) return false;
    SweepBuffer& sweep = *context->sweep;
    const int k = row - sweep.bandFirstRow();
    if (k < 0 || k >= sweep.bandRowCount()) return true;
    const int gridWidth = context->gridWidth();
    struct Asked {
        int rank;
        std::vector<std::int32_t> runs;
        bool answered = false;
    };
    std::vector<Asked> asked;
    // A rank takes the request before the next block's chunks sent after it: it answers with
    // the state at `row` and goes on with them at once, while rank 0 writes the checkpoint.
    const bool thenAhead = ahead.gatherFirst && ahead.firstRow == row;
    if (thenAhead) ahead.gatherFirst = false;
    for (Worker& worker : workers) {
        Asked request{worker.rank, {k}};
        for (int begin = 0; begin < gridWidth;) {
            int end = begin;
            while (end < gridWidth && holder[static_cast<std::size_t>(end)] == worker.rank) ++end;
            if (end > begin) {
                request.runs.push_back(begin);
                request.runs.push_back(end);
                begin = end;
            } else {
                ++begin;
            }
        }
        if (request.runs.size() == 1) continue;
        MPI_Send(request.runs.data(), static_cast<int>(request.runs.size()), MPI_INT32_T,
                 worker.rank, kGather, MPI_COMM_WORLD);
        asked.push_back(std::move(request));
        if (thenAhead && worker.inFlight == 0 && !worker.lost) sendAhead(worker);
    }
    // A rank that never answers is lost: the checkpoint on disk stays the one to resume from.
    auto giveUp = std::chrono::steady_clock::now() + silenceLimit;
    AwayClock clock;
    std::size_t left = asked.size();
    while (left > 0) {
        giveUp += clock.away();
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, kGathered, MPI_COMM_WORLD, &arrived, &status);
        if (arrived == 0) {
            if (std::chrono::steady_clock::now() >= giveUp) break;
            std::this_thread::sleep_for(kIdlePause);
            continue;
        }
        const std::vector<std::byte> message = receiveProbed(status);
        auto request = std::find_if(asked.begin(), asked.end(),
                                    [&](const Asked& a) { return a.rank == status.MPI_SOURCE; });
        if (request == asked.end() || request->answered) continue;
        request->answered = true;
        --left;
        std::int32_t cellEnd = -1;
        if (message.size() >= sizeof(cellEnd)) std::memcpy(&cellEnd, message.data(), 4);
        std::size_t cells = 0;
        const bool sane = cellEnd >= k && cellEnd <= sweep.bandRowCount();
        for (std::size_t i = 1; sane && i + 1 < request->runs.size(); i += 2) {
            cells += sweep.columnCells(request->runs[i], request->runs[i + 1], k, cellEnd);
        }
        if (!sane || message.size() != sizeof(cellEnd) + cells * sizeof(float)) {
            std::fprintf(stderr, "\nRank %d of the MPI job sent a band that does not fit.\n",
                         request->rank);
            lost = true;
            continue;
        }
        const float* values = reinterpret_cast<const float*>(message.data() + sizeof(cellEnd));
        for (std::size_t i = 1; i + 1 < request->runs.size(); i += 2) {
            sweep.loadColumns(sweep.bandFirstRow(), request->runs[i], request->runs[i + 1], k,
                              cellEnd, values);
            values += sweep.columnCells(request->runs[i], request->runs[i + 1], k, cellEnd);
        }
    }
    for (const Asked& request : asked) {
        if (request.answered) continue;
        std::fprintf(stderr, "\nRank %d of the MPI job fell silent.\n", request.rank);
        for (Worker& worker : workers) {
            if (worker.rank == request.rank) worker.lost = true;
        }
        lost = true;
    }
    return !lost;
}

bool MpiFarm::lostRank() {
    // Time rank 0 was stopped is no rank's silence: the others were stopped with it.
    const auto away = awayClock.away();
    const auto now = std::chrono::steady_clock::now();
    for (Worker& worker : workers) worker.lastHeard = std::min(worker.lastHeard + away, now);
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
        if (!worker.lost && (worker.inFlight > 0 || worker.asked > 0) &&
            now - worker.lastHeard > silenceLimit) {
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
    outstanding += ahead.outstanding;
    ahead.outstanding = 0;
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
