#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/program.h"
#include "mpi/build_handshake.h"
#include "mpi/fabric_choice.h"
#include "mpi/mpi_farm.h"
#include "mpi/mpi_worker.h"
#include "mpi/rank_zero_beat.h"
#include "platform/break_key.h"
#include "platform/fp_traps.h"
#include "platform/monotonic_clock.h"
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

}  // namespace

// zantir over the ranks of an MPI job: rank 0 is the program, with its files, console and
// checkpoints; the other ranks trace the rays it hands out. One rank is zantir itself. An
// animation is rendered frame after frame as single images are: rank 0 reads every key and
// texture and writes every frame, so no other host needs a file or a shared directory.
int main(int argc, char** argv) {
    zantir::openClosedStandardDescriptors();
    zantir::installFpFaultHandler();
    zantir::enableFpTraps();
    zantir::installBreakHandlers();

    zantir::mpi::chooseFabric();
    // Rank 0 beats from a thread of its own; its other MPI calls are all on this thread.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    // A rank that fails is found by rank 0 from the error codes, not by an abort of the job.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    // Ranks of different builds would misread each other's messages: the job ends at once.
    const bool beats = provided >= MPI_THREAD_MULTIPLE;
    zantir::mpi::Agreement agreed{true, false};
    if (ranks > 1) agreed = zantir::mpi::agreeOnBuild(rank, ranks, beats);
    if (!agreed.sameBuild) MPI_Abort(MPI_COMM_WORLD, 1);

    int code = 0;
    if (rank != 0) {
        code = zantir::mpi::runWorker(agreed.rankZeroBeats);
    } else {
        std::optional<zantir::mpi::RankZeroBeat> beat;
        if (ranks > 1 && beats) beat.emplace(ranks);
        zantir::TerminalConsole console(zantir::TerminalConsole::Screen::keep);
        zantir::MonotonicClock clock;
        zantir::SpeakerTone tone;
        zantir::SystemFreeMemory memory;
        zantir::mpi::MpiFarm farm(ranks);
        zantir::Platform platform{console, clock, tone, memory};
        if (ranks > 1) platform.farm = &farm;
        // mpirun passes a stop on as SIGTERM and kills a second later (its default
        // odls_base_sigkill_timeout); the rays' grace takes half of that.
        platform.stopSeconds = 0.5;
        code = zantir::runProgram(argc, argv, platform);
        // A rank that never answered ends the run with an error, whatever rank 0 made of it.
        if (!farm.finish() && code == 0) code = 1;
        // The ranks were told that the work is over: they wait for nothing more. The beats last
        // until then, the wait for the last replies included.
        beat.reset();
        if (farm.rankLost()) abortJob(code);
    }
    MPI_Finalize();
    return code;
}
