/*
 * Judges rank 0's silence by polling: nothing runs between calls, so each loop that waits on rank
 * 0 has to keep calling look().
 */
#include "mpi/rank_zero_watch.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mpi/mpi_link.h"
#include "mpi/mpi_protocol.h"

namespace zantir::mpi {

RankZeroWatch::RankZeroWatch(bool beats)
    : beats(beats), limit(rankSilenceLimit()), lastBeat(std::chrono::steady_clock::now()) {}

void RankZeroWatch::look() {
    if (!beats) return;
    const auto away = clock.away();
    const auto now = std::chrono::steady_clock::now();
    // With a 5 s gap and a beat heard 4 s ago, the sum lies 1 s ahead; the cap holds it at now.
    lastBeat = std::min(lastBeat + away, now);
    for (;;) {
        int arrived = 0;
        MPI_Status status;
        if (MPI_Iprobe(0, kBeat, MPI_COMM_WORLD, &arrived, &status) != MPI_SUCCESS ||
            arrived == 0) {
            break;
        }
        // Taking the beat completes rank 0's synchronous send; until then it sends this rank no
        // other.
        MPI_Recv(nullptr, 0, MPI_INT, 0, kBeat, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        lastBeat = now;
    }
    if (now - lastBeat > limit) leave("rank 0 was silent");
}

void RankZeroWatch::leave(const char* why) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::fprintf(stderr, "\nRank %d of the MPI job leaves: %s for %lld s.\n", rank, why,
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::seconds>(rankSilenceLimit()).count()));
    // _Exit need not flush stdio, and it skips MPI_Finalize, which could wait on rank 0.
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace zantir::mpi
