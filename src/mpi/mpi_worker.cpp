#include "mpi/mpi_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "image/spherical_map.h"
#include "mpi/background_tracer.h"
#include "mpi/mpi_link.h"
#include "mpi/mpi_protocol.h"
#include "mpi/rank_zero_watch.h"
#include "platform/silent_console.h"
#include "platform/stop_request.h"
#include "render/column_chunk.h"
#include "render/column_queue.h"
#include "render/parallel_for.h"
#include "scene/parameter_reader.h"
#include "setup/scene_setup.h"

namespace zantir::mpi {

namespace {

static_assert(sizeof(Color) == 3 * sizeof(float), "rays travel as three floats each");

// Between two looks for a message while the rank has nothing to trace.
constexpr auto kIdleLook = std::chrono::microseconds(50);
// Between two looks for a request to give columns up while the rank traces: a rank that asks
// stands idle until the answer comes.
constexpr auto kStealLook = std::chrono::microseconds(200);

struct WorkerScene {
    RenderContext context;
    std::unique_ptr<SweepBuffer> sweep;
};

// Waits for the next message from rank 0 with `tag` while watching that rank 0 lives.
std::vector<std::byte> receiveFromRankZero(int tag, RankZeroWatch& watch) {
    for (;;) {
        watch.look();
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(0, tag, MPI_COMM_WORLD, &arrived, &status);
        if (arrived != 0) return receiveProbed(status);
        std::this_thread::sleep_for(kIdleLook);
    }
}

// Sends rank 0 a message that may be too long to leave at once, while watching that rank 0
// lives: a blocking send to a rank 0 gone would never end.
void sendToRankZero(const void* data, std::size_t bytes, int tag, RankZeroWatch& watch) {
    MPI_Request request;
    MPI_Isend(data, static_cast<int>(bytes), MPI_BYTE, 0, tag, MPI_COMM_WORLD, &request);
    for (;;) {
        int done = 0;
        if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS || done != 0) return;
        watch.look();
        std::this_thread::sleep_for(kIdleLook);
    }
}

// Takes the texture file's bytes that rank 0 sends after the scene; false when they do not
// come whole.
bool receiveTexture(std::uint64_t size, std::vector<std::uint8_t>& bytes, RankZeroWatch& watch) {
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        bytes.clear();
    }
    for (std::size_t at = 0; at < size;) {
        const std::vector<std::byte> piece = receiveFromRankZero(kTexture, watch);
        if (piece.empty() || bytes.size() != size || piece.size() > size - at) return false;
        std::memcpy(bytes.data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    return true;
}

// Builds the rays' part of the scene from rank 0's parameter text; null when it fails (a
// texture this machine cannot read, memory).
std::unique_ptr<WorkerScene> setUp(const std::vector<std::byte>& message, Console& console,
                                   RankZeroWatch& watch) {
    const SceneHeader header = messageHeader<SceneHeader>(message);
    if (message.size() < sizeof(SceneHeader) || header.bandRows < 1) return nullptr;
    std::string_view text(reinterpret_cast<const char*>(message.data()) + sizeof(SceneHeader),
                          message.size() - sizeof(SceneHeader));
    SceneParams params;
    applyDefaults(params);
    if (parseParameterText(text, params) != 0) return nullptr;
    std::vector<std::uint8_t> texture;
    if (!receiveTexture(header.textureBytes, texture, watch)) return nullptr;
    auto scene = std::make_unique<WorkerScene>();
    // The texture is rank 0's, not a file of this host's of the same name.
    SceneParams forRays = params;
    forRays.textureFlag = 0;
    if (!setupRays(forRays, scene->context, console)) return nullptr;
    RenderContext& context = scene->context;
    if (params.textureFlag != 0) {
        context.textureFlag = params.textureFlag;
        context.texture =
            std::make_unique<SphericalMap>(params.textureFile, std::move(texture), console);
        if (!context.texture->isOk()) return nullptr;
    }
    scene->sweep = std::make_unique<SweepBuffer>(context.gridMapping(), context.gridWidth(),
                                                 context.gridHeight(), 0, header.initialDepth,
                                                 header.bandRows, console);
    if (!scene->sweep->isOk()) return nullptr;
    return scene;
}

// Replies on their way to rank 0: the rank traces its next chunk while they travel.
class PendingReplies {
  public:
    explicit PendingReplies(const RankZeroWatch& watch) : watch(watch) {}
    void send(std::vector<std::byte> reply) {
        buffers.push_back(std::move(reply));
        const std::vector<std::byte>& buffer = buffers.back();
        requests.emplace_back();
        sent.push_back(std::chrono::steady_clock::now());
        MPI_Isend(buffer.data(), static_cast<int>(buffer.size()), MPI_BYTE, 0, kResult,
                  MPI_COMM_WORLD, &requests.back());
    }
    // Lets go of the replies that arrived. Without rank 0's beats, a reply rank 0 has not
    // taken within the silence limit is the only sign that it is gone (mpirun
    // --enable-recovery lets the other ranks live on), and this rank leaves rather than wait
    // for ever. With beats, the watch tells: a rank 0 that writes a large checkpoint is left
    // alone however long that takes.
    void collect() {
        while (!requests.empty()) {
            int done = 0;
            MPI_Test(&requests.front(), &done, MPI_STATUS_IGNORE);
            if (done == 0) {
                if (!watch.watching() && std::chrono::steady_clock::now() - sent.front() > limit) {
                    RankZeroWatch::leave("rank 0 took no reply");
                }
                return;
            }
            requests.pop_front();
            buffers.pop_front();
            sent.pop_front();
        }
    }
    void waitAll() {
        for (MPI_Request& request : requests) MPI_Wait(&request, MPI_STATUS_IGNORE);
        requests.clear();
        buffers.clear();
        sent.clear();
    }

  private:
    const RankZeroWatch& watch;
    std::deque<MPI_Request> requests;
    std::deque<std::vector<std::byte>> buffers;
    std::deque<std::chrono::steady_clock::time_point> sent;
    const std::chrono::steady_clock::duration limit = rankSilenceLimit();
};

// The block's first row and the chunk that a request to give columns up names.
struct StealRequest {
    std::int32_t firstRow = -1;
    std::int32_t id = -1;
};

StealRequest stealRequest(const std::vector<std::byte>& message) {
    StealRequest asked;
    if (message.size() == sizeof(asked)) std::memcpy(&asked, message.data(), sizeof(asked));
    return asked;
}

// Tells rank 0 that the chunk asked for is not being traced here: nothing of it can be given up.
void refuseCut(const std::vector<std::byte>& message) {
    const StealRequest asked = stealRequest(message);
    CutReply reply{asked.firstRow, asked.id, -1, -1, -1, -1};
    MPI_Send(&reply, sizeof(reply), MPI_BYTE, 0, kCut, MPI_COMM_WORLD);
}

// Gives up the upper half of the columns no lane has begun, if there are two or more, with
// their cells from band row `k` on: no lane touches them any more.
void cut(const std::vector<std::byte>& message, const TraceHeader& job, ColumnQueue& queue,
         const SweepBuffer& sweep, RankZeroWatch& watch) {
    const StealRequest asked = stealRequest(message);
    const int id = job.id;
    const int k = job.k;
    if (asked.firstRow != job.firstRow || asked.id != id) {
        refuseCut(message);
        return;
    }
    const int columnEnd = queue.end();
    const int next = queue.next();
    const int left = columnEnd - next;
    const int end = left >= 2 ? queue.shrinkTo(next + (left + 1) / 2) : -1;
    const bool given = end >= 0 && end < columnEnd;
    const int cellEnd = given ? sweep.touchedEnd(end, columnEnd, k) : k;
    const std::size_t cells = given ? sweep.columnCells(end, columnEnd, k, cellEnd) : 0;
    std::vector<std::byte> reply = packMessage(
        CutReply{job.firstRow, id, next, end, columnEnd, cellEnd}, cells * sizeof(float));
    if (given) {
        sweep.saveColumns(end, columnEnd, k, cellEnd,
                          reinterpret_cast<float*>(reply.data() + sizeof(CutReply)));
    }
    sendToRankZero(reply.data(), reply.size(), kCut, watch);
}

// Sends rank 0 the cells of the runs of columns it names, from its band row on.
void gather(const WorkerScene* scene, const std::vector<std::byte>& message, RankZeroWatch& watch) {
    std::vector<std::int32_t> words(message.size() / sizeof(std::int32_t));
    if (!words.empty()) std::memcpy(words.data(), message.data(), words.size() * sizeof(words[0]));
    const SweepBuffer* sweep = scene ? scene->sweep.get() : nullptr;
    bool valid =
        sweep != nullptr && message.size() % (2 * sizeof(std::int32_t)) == sizeof(std::int32_t);
    const int k = valid ? words[0] : 0;
    valid = valid && k >= 0 && k <= sweep->bandRowCount();
    int cellEnd = k;
    std::size_t cells = 0;
    for (std::size_t i = 1; valid && i + 1 < words.size(); i += 2) {
        valid = words[i] >= 0 && words[i] < words[i + 1] && words[i + 1] <= sweep->width;
        if (valid) cellEnd = std::max(cellEnd, sweep->touchedEnd(words[i], words[i + 1], k));
    }
    for (std::size_t i = 1; valid && i + 1 < words.size(); i += 2) {
        cells += sweep->columnCells(words[i], words[i + 1], k, cellEnd);
    }
    // A request that makes no sense gets an empty reply: rank 0 then writes no checkpoint.
    std::vector<std::byte> reply(valid ? sizeof(std::int32_t) + cells * sizeof(float) : 0);
    if (valid) {
        const std::int32_t end = cellEnd;
        std::memcpy(reply.data(), &end, sizeof(end));
        float* values = reinterpret_cast<float*>(reply.data() + sizeof(end));
        for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
            sweep->saveColumns(words[i], words[i + 1], k, cellEnd, values);
            values += sweep->columnCells(words[i], words[i + 1], k, cellEnd);
        }
    }
    sendToRankZero(reply.data(), reply.size(), kGathered, watch);
}

void trace(WorkerScene& scene, const std::vector<std::byte>& message, int threads,
           const StopRequest& stop, PendingReplies& replies, BackgroundTracer& tracer,
           RankZeroWatch& watch) {
    const TraceHeader job = messageHeader<TraceHeader>(message);
    SweepBuffer& sweep = *scene.sweep;
    // Cells this rank holds are of the band rank 0 has: a band elsewhere is a fault.
    const bool held = job.cellEnd == kCellsHeld;
    if (held && job.bandFirst != sweep.bandFirstRow()) {
        ResultHeader refused{job.firstRow, job.id, job.columnEnd, 0, 1, 0};
        replies.send(packMessage(refused, 0));
        return;
    }
    if (!held) {
        const float* cells = reinterpret_cast<const float*>(message.data() + sizeof(TraceHeader));
        sweep.loadColumns(job.bandFirst, job.columnBegin, job.columnEnd, job.k, job.cellEnd, cells);
    }

    const int columns = job.columnEnd - job.columnBegin;
    const std::size_t rows = static_cast<std::size_t>(job.rows);
    std::vector<std::byte> reply =
        packMessage(ResultHeader{}, static_cast<std::size_t>(columns) * rows * sizeof(Color));
    Color* rays = reinterpret_cast<Color*>(reply.data() + sizeof(ResultHeader));
    ColumnQueue queue(job.columnBegin, job.columnEnd);
    const auto start = std::chrono::steady_clock::now();
    // The chunk is traced on a thread of its own; this one tells rank 0 the rank is alive and
    // gives up columns when rank 0 asks.
    tracer.start([&] {
        return traceColumns(scene.context, sweep, queue, job.columnBegin, job.firstRow, job.rows,
                            threads, stop, rays, static_cast<std::size_t>(columns));
    });
    ChunkTrace traced;
    auto lastAlive = start;
    // The reply before this one travels meanwhile: over TCP it moves only while this rank
    // calls into MPI.
    while (!tracer.waitFor(kStealLook, traced)) {
        // A rank 0 gone leaves the chunk's thread tracing: the process ends with it.
        watch.look();
        replies.collect();
        int asked = 0;
        MPI_Status status;
        MPI_Iprobe(0, kSteal, MPI_COMM_WORLD, &asked, &status);
        if (asked != 0) cut(receiveProbed(status), job, queue, sweep, watch);
        if (std::chrono::steady_clock::now() - lastAlive >= kAliveEvery) {
            int empty = 0;
            MPI_Send(&empty, 0, MPI_INT, 0, kAlive, MPI_COMM_WORLD);
            lastAlive = std::chrono::steady_clock::now();
        }
    }
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const int end = queue.end();
    ResultHeader result{job.firstRow,
                        job.id,
                        end,
                        traced.carved ? 1 : 0,
                        traced.stopped ? 1 : 0,
                        static_cast<std::int32_t>(std::min<long long>(spent.count(), INT32_MAX))};
    if (traced.stopped) {
        // Nothing of this chunk is used: the header alone says so.
        reply.resize(sizeof(ResultHeader));
    } else {
        // The rows close up when columns were given up; each moves down, never over another.
        const std::size_t kept = static_cast<std::size_t>(end - job.columnBegin);
        for (std::size_t j = 1; j < rows && kept < static_cast<std::size_t>(columns); ++j) {
            std::memmove(rays + j * kept, rays + j * columns, kept * sizeof(Color));
        }
        reply.resize(sizeof(ResultHeader) + kept * rows * sizeof(Color));
    }
    std::memcpy(reply.data(), &result, sizeof(ResultHeader));
    replies.send(std::move(reply));
}

}  // namespace

int runWorker(bool rankZeroBeats) {
    SilentConsole console;
    const StopRequest stop;
    const int threads = availableThreads();
    std::unique_ptr<WorkerScene> scene;
    RankZeroWatch watch(rankZeroBeats);
    PendingReplies replies(watch);
    BackgroundTracer tracer;
    for (;;) {
        // Open MPI's blocking probe spins a core; a short sleep between looks leaves it to the
        // threads that trace, here and in the other ranks on this machine.
        MPI_Status status;
        int arrived = 0;
        watch.look();
        replies.collect();
        MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
        if (arrived == 0) {
            std::this_thread::sleep_for(kIdleLook);
            continue;
        }
        const std::vector<std::byte> message = receiveProbed(status);
        switch (status.MPI_TAG) {
            case kScene: {
                scene = setUp(message, console, watch);
                int ready = scene ? 1 : 0;
                MPI_Send(&ready, 1, MPI_INT, 0, kReady, MPI_COMM_WORLD);
                break;
            }
            case kTrace:
                if (scene) trace(*scene, message, threads, stop, replies, tracer, watch);
                break;
            case kSteal:
                refuseCut(message);
                break;
            case kGather:
                gather(scene.get(), message, watch);
                break;
            case kQuit:
                // Rank 0 lost a rank: the job cannot end in order.
                if (message.size() == sizeof(int)) std::_Exit(1);
                replies.waitAll();
                return 0;
            case kBeat:
                watch.heard();
                break;
            default:
                break;
        }
    }
}

}  // namespace zantir::mpi
