#pragma once

#include <mpi.h>

#include <cstddef>
#include <vector>

namespace zantir::mpi {

// Receives the message whose arrival `status` reported (from MPI_Probe or MPI_Iprobe).
std::vector<std::byte> receiveProbed(const MPI_Status& status);
// Blocks until a message with `tag` comes from `source` and returns it.
std::vector<std::byte> receiveFrom(int source, int tag);

}  // namespace zantir::mpi
