#pragma once

#include <mpi.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace zantir::mpi {

// Receives the message whose arrival `status` reported (from MPI_Probe or MPI_Iprobe).
std::vector<std::byte> receiveProbed(const MPI_Status& status);
// Blocks until a message with `tag` comes from `source` and returns it.
std::vector<std::byte> receiveFrom(int source, int tag);

// How long a rank at work may stay silent before rank 0 takes it for lost: 30 seconds, or the
// whole seconds in ZANTIR_RANK_SILENCE. A rank at work reports twice a second.
std::chrono::steady_clock::duration rankSilenceLimit();
inline constexpr auto kAliveEvery = std::chrono::milliseconds(500);

}  // namespace zantir::mpi
