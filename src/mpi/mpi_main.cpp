#include <mpi.h>

#include "app/program.h"
#include "mpi/mpi_farm.h"
#include "mpi/mpi_worker.h"
#include "platform/break_key.h"
#include "platform/fp_traps.h"
#include "platform/monotonic_clock.h"
#include "platform/speaker_tone.h"
#include "platform/standard_descriptors.h"
#include "platform/system_free_memory.h"
#include "platform/terminal_console.h"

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

    int code = 0;
    if (rank != 0) {
        code = zantir::mpi::runWorker();
    } else {
        zantir::TerminalConsole console;
        zantir::MonotonicClock clock;
        zantir::SpeakerTone tone;
        zantir::SystemFreeMemory memory;
        zantir::mpi::MpiFarm farm(ranks);
        zantir::Platform platform{console, clock, tone, memory};
        if (ranks > 1) platform.farm = &farm;
        code = zantir::runProgram(argc, argv, platform);
        // A rank that never answered ends the run with an error, whatever rank 0 made of it.
        if (!farm.finish() && code == 0) code = 1;
    }
    MPI_Finalize();
    return code;
}
