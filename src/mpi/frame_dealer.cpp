/*
 * Runs rank 0's side of the sequence as one polling loop on the thread that makes its MPI calls.
 * After one ready message from each other rank, every pass sends stops if needed, deals frames to
 * idle ranks, moves rank 0's own frame on and takes the waiting messages. The flags `stopping`,
 * `failed` and `lostOne` carry what one step learns to the next. The loop ends once nothing is
 * being rendered and no further frame may start; then the ranks still alive are told to leave.
 */
#include "mpi/frame_dealer.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "animate/sequence_progress.h"
#include "mpi/frame_job.h"
#include "mpi/frame_protocol.h"
#include "mpi/mpi_link.h"
#include "platform/break_key.h"
#include "platform/stop_request.h"

namespace zantir::mpi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollPause = std::chrono::milliseconds(1);
// Once the sequence stops, mpirun may end rank 0 soon after a rank died: the ranks still
// reporting are waited for, one silent a few reports long is named at once.
constexpr auto kStoppingSilence = std::chrono::seconds(3);

// What rank 0 knows of one other rank. `frame` also tells whether it is busy: at 0 or above it
// owes reports and its silence is measured, at -1 it may be dealt a frame.
struct Rank {
    int rank;
    bool ready = false;
    bool lost = false;
    int frame = -1;  // being rendered, or -1
    int height = 1;  // of that frame, as last reported
    Clock::time_point lastHeard;
};

class Dealer {
  public:
    Dealer(const AnimateSequence& sequence, Platform& platform, std::vector<Rank>& ranks)
        : sequence(sequence),
          console(platform.console),
          ranks(ranks),
          progress(platform.console, platform.clock, sequence.options.frames, sequence.toRender),
          limit(rankSilenceLimit()) {}

    DealtSequence run(long long start, Platform& platform);

  private:
    void deal();
    // Takes the messages waiting from `rank`; false when none was.
    bool listen(Rank& rank);
    void ended(Rank& rank, const std::vector<std::byte>& message);
    void ended(int frame, FrameEnd end, int height, const std::string& text);
    void show(const FrameLines& lines);
    // Rank 0's own frame: started when one is left, taken when it ended; true while it runs.
    bool renderOwn();
    void lose(Rank& rank, const char* why);
    void stopOthers();

    const AnimateSequence& sequence;
    Console& console;
    std::vector<Rank>& ranks;
    SequenceProgress progress;
    const Clock::duration limit;
    const StopRequest stop;
    int next = sequence.options.firstFrame;
    int shown = -1;  // the frame on the progress line
    bool stopping = false;
    bool failed = false;
    bool lostOne = false;
    bool stopsSent = false;
    // The lowest frame that was stopped or was lost with its rank; empty when there is none, as
    // after a mere failure.
    std::optional<int> stoppedFrame;
    std::unique_ptr<FrameJob> own;
};

// Gives each idle rank at most one frame a pass. With `next` at 5, rank 1 busy and rank 2 idle,
// rank 2 gets frame 5 and `next` becomes 6. `endFrame` itself is not rendered.
void Dealer::deal() {
    for (Rank& rank : ranks) {
        if (stopping || failed || next >= sequence.options.endFrame) return;
        if (!rank.ready || rank.lost || rank.frame >= 0) continue;
        if (MPI_Send(&next, 1, MPI_INT, rank.rank, kFrameDeal, MPI_COMM_WORLD) != MPI_SUCCESS) {
            lose(rank, "could not be reached");
            continue;
        }
        // Advanced only after the send succeeded, so that a frame never handed over is not counted
        // as dealt.
        rank.frame = next++;
        // An idle rank sends nothing, so its silence has to be counted from the deal; otherwise a
        // long wait before it would make the rank look lost.
        rank.lastHeard = Clock::now();
    }
}

bool Dealer::listen(Rank& rank) {
    int arrived = 0;
    MPI_Status status;
    if (MPI_Iprobe(rank.rank, MPI_ANY_TAG, MPI_COMM_WORLD, &arrived, &status) != MPI_SUCCESS) {
        lose(rank, "failed");
        return false;
    }
    if (arrived == 0) return false;
    const std::vector<std::byte> message = receiveProbed(status);
    rank.lastHeard = Clock::now();
    // The size is checked before the bytes are copied into the struct. A message that fits neither
    // case is dropped, yet still counts as a sign of life.
    if (status.MPI_TAG == kFrameLines && message.size() == sizeof(FrameLines)) {
        FrameLines lines{};
        std::memcpy(&lines, message.data(), sizeof lines);
        rank.height = lines.height;
        show(lines);
    } else if (status.MPI_TAG == kFrameEnd && message.size() >= sizeof(FrameReply)) {
        ended(rank, message);
    }
    return true;
}

// Several frames render at once but there is one progress line: it starts anew whenever the
// reporting frame differs from the one shown.
void Dealer::show(const FrameLines& lines) {
    if (lines.frame != shown) {
        shown = lines.frame;
        progress.beginFrame(lines.frame, lines.height, lines.firstLine);
    }
    progress.linesDone(lines.nextLine);
}

void Dealer::ended(Rank& rank, const std::vector<std::byte>& message) {
    FrameReply reply{};
    std::memcpy(&reply, message.data(), sizeof reply);
    // Makes the rank idle again, so the next deal() can give it a frame.
    rank.frame = -1;
    const std::string text(reinterpret_cast<const char*>(message.data()) + sizeof reply,
                           message.size() - sizeof reply);
    // The reply carries no height, so the one from the rank's last report is used.
    ended(reply.frame, static_cast<FrameEnd>(reply.end), rank.height, text);
}

void Dealer::ended(int frame, FrameEnd end, int height, const std::string& text) {
    ConsoleText::replay(text.data(), text.size(), [&](char kind, std::string_view piece) {
        if (kind == 'n') {
            console.note(piece);
        } else {
            console.print(piece);
        }
    });
    switch (end) {
        case FrameEnd::Finished:
            // The line names the frame that ended, whichever the line showed.
            if (shown != frame) {
                shown = frame;
                progress.beginFrame(frame, height, height);
            }
            progress.frameDone(frameOutput(sequence, frame));
            break;
        case FrameEnd::Skipped:
            break;
        case FrameEnd::Stopped:
            stopping = true;
            // Frames end in any order: if 7 stops first and 5 after it, 5 is kept.
            stoppedFrame = std::min(stoppedFrame.value_or(frame), frame);
            break;
        default:
            // Unlike a stop, a failure only ends the dealing: no stop is sent for it, and frames
            // already begun run to their end.
            failed = true;
            break;
    }
}

bool Dealer::renderOwn() {
    if (!own) {
        if (stopping || failed || next >= sequence.options.endFrame) return false;
        own = std::make_unique<FrameJob>(sequence, next++);
        return true;
    }
    const FrameLines lines = own->lines();
    if (!own->done()) {
        // The height is 0 until the frame has called beginFrame(), and there is nothing to show
        // before that.
        if (lines.height > 0) show(lines);
        return true;
    }
    const FrameEnd end = own->finish();
    const int frame = own->frame();
    // Copied, as the text belongs to the job that reset() destroys.
    const std::string text = own->text().data();
    own.reset();
    ended(frame, end, lines.height, text);
    return false;
}

// Names a rank once, however often it is found lost, and sets `stopping`, so the next pass of
// run() stops the others. The frame it was rendering counts as stopped.
void Dealer::lose(Rank& rank, const char* why) {
    if (rank.lost) return;
    rank.lost = true;
    lostOne = true;
    stopping = true;
    progress.finish();
    if (rank.frame >= 0) {
        std::fprintf(stderr, "\nRank %d of the MPI job %s while rendering frame %d ('%s').\n",
                     rank.rank, why, rank.frame, frameOutput(sequence, rank.frame).c_str());
        stoppedFrame = std::min(stoppedFrame.value_or(rank.frame), rank.frame);
    } else {
        std::fprintf(stderr, "\nRank %d of the MPI job %s.\n", rank.rank, why);
    }
}

void Dealer::stopOthers() {
    if (stopsSent) return;
    stopsSent = true;
    // Rank 0's own frame gets no message; it is stopped through the break request that a rendering
    // rank raises on kFrameStop.
    if (own) requestBreak();
    int empty = 0;
    for (Rank& rank : ranks) {
        if (rank.lost || rank.frame < 0) continue;
        if (MPI_Send(&empty, 0, MPI_INT, rank.rank, kFrameStop, MPI_COMM_WORLD) != MPI_SUCCESS) {
            lose(rank, "could not be reached");
        }
    }
}

DealtSequence Dealer::run(long long start, Platform& platform) {
    for (;;) {
        if (stop.raised()) stopping = true;
        // A break reaches every rank from mpirun; a rank lost or a stop of rank 0 alone
        // reaches them by message.
        if (stopping) stopOthers();
        deal();
        bool busy = renderOwn();
        bool heard = false;
        for (Rank& rank : ranks) {
            if (rank.lost) continue;
            while (listen(rank)) heard = true;
            // An idle rank owes no report, so it neither keeps the loop going nor can fall silent.
            // Both fields are read again because listen() may just have changed them.
            if (rank.frame < 0 || rank.lost) continue;
            // Stopping can only shorten the wait: a limit of 60 seconds becomes 3, one of 2
            // seconds stays 2.
            const Clock::duration silence =
                stopping ? std::min(limit, Clock::duration(kStoppingSilence)) : limit;
            if (Clock::now() - rank.lastHeard > silence) {
                lose(rank, "fell silent");
                continue;
            }
            busy = true;
        }
        // Nothing busy is not enough to end: a frame may have ended in this very pass while others
        // are left, and the next pass must deal them.
        if (!busy && (stopping || failed || next >= sequence.options.endFrame)) break;
        if (!heard) std::this_thread::sleep_for(kPollPause);
    }
    progress.finish();
    if (stopping || failed || lostOne) {
        if (stoppedFrame) {
            reportStopped(console, *stoppedFrame, frameOutput(sequence, *stoppedFrame));
        }
        console.print("\n");
        return DealtSequence{1, lostOne};
    }
    reportDone(console, sequence, platform.clock.seconds() - start);
    return DealtSequence{0, false};
}

}  // namespace

// Waits for the ready messages in rank order before anything is dealt. With a null `sequence`, or
// a rank lost by then, no frame is dealt and the code stays 1, but the ranks still get their
// closing message.
DealtSequence dealFrames(const AnimateSequence* sequence, Platform& platform, int count) {
    const long long start = platform.clock.seconds();
    std::vector<Rank> ranks;
    for (int rank = 1; rank < count; ++rank)
        ranks.push_back(Rank{rank, false, false, -1, 1, Clock::now()});
    bool lost = false;
    for (Rank& rank : ranks) {
        int ready = 0;
        if (MPI_Recv(&ready, 1, MPI_INT, rank.rank, kFrameReady, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE) != MPI_SUCCESS) {
            std::fprintf(stderr, "\nRank %d of the MPI job failed.\n", rank.rank);
            rank.lost = true;
            lost = true;
        }
        // A rank that answers 0 gets no frames, but it stays in the list because it too waits for
        // the closing message.
        rank.ready = ready == 1;
    }
    DealtSequence result{1, lost};
    if (sequence != nullptr && !lost) {
        // Rank 0 renders frames too: alone, if no other rank could read the keys.
        Dealer dealer(*sequence, platform, ranks);
        result = dealer.run(start, platform);
    }
    std::vector<int> alive;
    for (const Rank& rank : ranks) {
        if (!rank.lost) alive.push_back(rank.rank);
    }
    if (result.rankLost) {
        sendBeforeLeaving(alive, kFrameDeal, kRankLost);
    } else {
        int none = kNoMoreFrames;
        // Sent with the deal tag, since the ranks wait for their next frame under it.
        for (int rank : alive) MPI_Send(&none, 1, MPI_INT, rank, kFrameDeal, MPI_COMM_WORLD);
    }
    return result;
}

}  // namespace zantir::mpi
