#pragma once

#include <mpi.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace zantir::mpi {

// Receives the message whose arrival `status` reported (from MPI_Probe or MPI_Iprobe); empty
// when it did not come whole within the silence limit below.
std::vector<std::byte> receiveProbed(const MPI_Status& status);

// Sends `value` to each of `ranks` with `tag` and waits, a few seconds at most, until each took
// it: the sender leaves right after, and a message still on its way would be lost with it.
void sendBeforeLeaving(const std::vector<int>& ranks, int tag, int value);

// How long a rank at work may stay silent before rank 0 takes it for lost: 30 seconds, or the
// whole seconds in ZANTIR_RANK_SILENCE. A rank at work reports twice a second.
std::chrono::steady_clock::duration rankSilenceLimit();
inline constexpr auto kAliveEvery = std::chrono::milliseconds(500);

}  // namespace zantir::mpi
