#include "mpi/rank_zero_beat.h"

#include <mpi.h>

#include <vector>

#include "mpi/mpi_link.h"
#include "mpi/mpi_protocol.h"

namespace zantir::mpi {

RankZeroBeat::RankZeroBeat(int ranks) : thread([this, ranks] { loop(ranks); }) {}

RankZeroBeat::~RankZeroBeat() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    changed.notify_one();
    thread.join();
}

void RankZeroBeat::loop(int ranks) {
    // One beat on its way to each rank at most: a rank that is stopped takes none, and beats
    // must not pile up in its queue while it is.
    std::vector<MPI_Request> beats(static_cast<std::size_t>(ranks), MPI_REQUEST_NULL);
    const int none = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit) {
        for (int rank = 1; rank < ranks; ++rank) {
            MPI_Request& beat = beats[static_cast<std::size_t>(rank)];
            int done = 1;
            if (beat != MPI_REQUEST_NULL) MPI_Test(&beat, &done, MPI_STATUS_IGNORE);
            if (done != 0) MPI_Issend(&none, 0, MPI_INT, rank, kBeat, MPI_COMM_WORLD, &beat);
        }
        changed.wait_for(lock, kAliveEvery, [this] { return quit; });
    }
    // A beat a rank never took is of no use any more: the program ends or the job is aborted.
    for (MPI_Request& beat : beats) {
        if (beat != MPI_REQUEST_NULL) MPI_Request_free(&beat);
    }
}

}  // namespace zantir::mpi
