/*
 * Tells rank 0 whether this rank can render, then polls for its messages until one ends the job.
 * Each dealt frame runs in a FrameJob while this thread does the MPI calls: it reports lines,
 * passes a stop on as a break request, and sends the result once the job is done.
 */
#include "mpi/frame_renderer.h"

#include <mpi.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mpi/frame_job.h"
#include "mpi/frame_protocol.h"
#include "mpi/mpi_link.h"
#include "platform/break_key.h"

namespace zantir::mpi {

namespace {

// Between two looks for a message from rank 0.
constexpr auto kPollPause = std::chrono::milliseconds(1);

void sendLines(const FrameJob& job) {
    const FrameLines report = job.lines();
    MPI_Send(&report, sizeof report, MPI_BYTE, 0, kFrameLines, MPI_COMM_WORLD);
}

// Renders `frame` on a thread of its own; this one keeps talking to rank 0 meanwhile.
void render(const AnimateSequence& sequence, int frame) {
    FrameJob job(sequence, frame);
    auto lastReport = std::chrono::steady_clock::now();
    // The first report goes out at once, not after a full kAliveEvery.
    sendLines(job);
    while (!job.done()) {
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(0, kFrameStop, MPI_COMM_WORLD, &arrived, &status);
        if (arrived != 0) {
            int empty = 0;
            // The empty message must be taken, or the next probe would find it again. The loop
            // then goes on until the job has really ended.
            MPI_Recv(&empty, 0, MPI_INT, 0, kFrameStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            requestBreak();
        }
        // Sent even when no line has ended since the last report, because rank 0 measures silence.
        if (std::chrono::steady_clock::now() - lastReport >= kAliveEvery) {
            sendLines(job);
            lastReport = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(kPollPause);
    }
    const FrameEnd end = job.finish();
    FrameReply reply{frame, static_cast<std::int32_t>(end)};
    const std::string& text = job.text().data();
    // One message holds both parts: with 20 bytes of text it is 28 bytes long, the reply taking
    // the first 8. Rank 0 gets the text's length by subtraction.
    std::vector<char> message(sizeof reply + text.size());
    std::memcpy(message.data(), &reply, sizeof reply);
    std::memcpy(message.data() + sizeof reply, text.data(), text.size());
    MPI_Send(message.data(), static_cast<int>(message.size()), MPI_BYTE, 0, kFrameEnd,
             MPI_COMM_WORLD);
}

}  // namespace

int renderDealtFrames(const AnimateSequence* sequence) {
    int ready = sequence != nullptr ? 1 : 0;
    MPI_Send(&ready, 1, MPI_INT, 0, kFrameReady, MPI_COMM_WORLD);
    for (;;) {
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status);
        if (arrived == 0) {
            std::this_thread::sleep_for(kPollPause);
            continue;
        }
        if (status.MPI_TAG == kFrameStop) {
            // Between frames: nothing to stop.
            int empty = 0;
            MPI_Recv(&empty, 0, MPI_INT, 0, kFrameStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            continue;
        }
        int frame = kNoMoreFrames;
        MPI_Recv(&frame, 1, MPI_INT, 0, kFrameDeal, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        // Leaves without destructors or exit handlers.
        if (frame == kRankLost) std::_Exit(1);
        // A rank without a sequence leaves on any deal, as it has nothing to render from.
        if (frame == kNoMoreFrames || sequence == nullptr) return 0;
        render(*sequence, frame);
    }
}

}  // namespace zantir::mpi
