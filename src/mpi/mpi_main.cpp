#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "animate/animate_command.h"
#include "animate/sequence_media_step.h"
#include "app/program.h"
#include "mpi/build_handshake.h"
#include "mpi/frame_dealer.h"
#include "mpi/frame_renderer.h"
#include "mpi/mpi_farm.h"
#include "mpi/mpi_worker.h"
#include "platform/break_key.h"
#include "platform/fp_traps.h"
#include "platform/monotonic_clock.h"
#include "platform/silent_console.h"
#include "platform/speaker_tone.h"
#include "platform/standard_descriptors.h"
#include "platform/system_free_memory.h"
#include "platform/terminal_console.h"

namespace {

// Ends the whole job: mpirun ends every rank and its daemons at once instead of waiting for a
// host that cannot be reached.
[[noreturn]] void abortJob(int code) {
    std::fflush(nullptr);
    MPI_Abort(MPI_COMM_WORLD, code);
    std::_Exit(code);
}

// An animation: every rank reads and checks the sequence, rank 0 hands the frames out.
int animate(int argc, char** argv, int rank, int ranks) {
    zantir::MonotonicClock clock;
    zantir::SpeakerTone tone;
    zantir::SystemFreeMemory memory;
    int code = 1;
    if (rank != 0) {
        zantir::SilentConsole console;
        zantir::Platform platform{console, clock, tone, memory};
        const std::optional<zantir::AnimateSequence> sequence =
            zantir::prepareAnimate(argc - 2, argv + 2, platform, code);
        return zantir::mpi::renderDealtFrames(sequence ? &*sequence : nullptr);
    }
    zantir::TerminalConsole console(zantir::TerminalConsole::Screen::keep);
    zantir::Platform platform{console, clock, tone, memory};
    const std::optional<zantir::AnimateSequence> sequence =
        zantir::prepareAnimate(argc - 2, argv + 2, platform, code);
    const zantir::mpi::DealtSequence dealt =
        zantir::mpi::dealFrames(sequence ? &*sequence : nullptr, platform, ranks);
    // A rank lost never reaches the end of the job, which MPI_Finalize waits for: the job
    // ends here, every rank and every host's daemon with it, once the frames are safe.
    if (dealt.rankLost) abortJob(1);
    if (!sequence) return code;
    // Every frame is in: the video and the contact sheet are made here, as zantir makes them.
    return dealt.code == 0 ? zantir::makeSequenceMedia(*sequence, platform) : dealt.code;
}

}  // namespace

// zantir over the ranks of an MPI job: rank 0 is the program, with its files, console and
// checkpoints; the other ranks trace the rays it hands out. One rank is zantir itself.
int main(int argc, char** argv) {
    zantir::openClosedStandardDescriptors();
    zantir::installFpFaultHandler();
    zantir::enableFpTraps();
    zantir::installBreakHandlers();

    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    // A rank that fails is found by rank 0 from the error codes, not by an abort of the job.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    // Ranks of different builds would misread each other's messages: the job ends at once.
    if (ranks > 1 && !zantir::mpi::agreeOnBuild(rank, ranks)) MPI_Abort(MPI_COMM_WORLD, 1);

    int code = 0;
    if (ranks > 1 && argc >= 2 && std::strcmp(argv[1], "animate") == 0) {
        code = animate(argc, argv, rank, ranks);
    } else if (rank != 0) {
        code = zantir::mpi::runWorker();
    } else {
        zantir::TerminalConsole console(zantir::TerminalConsole::Screen::keep);
        zantir::MonotonicClock clock;
        zantir::SpeakerTone tone;
        zantir::SystemFreeMemory memory;
        zantir::mpi::MpiFarm farm(ranks);
        zantir::Platform platform{console, clock, tone, memory};
        if (ranks > 1) platform.farm = &farm;
        code = zantir::runProgram(argc, argv, platform);
        // A rank that never answered ends the run with an error, whatever rank 0 made of it.
        if (!farm.finish() && code == 0) code = 1;
        if (farm.rankLost()) abortJob(code);
    }
    MPI_Finalize();
    return code;
}
