#include "mpi/mpi_link.h"

namespace zantir::mpi {

std::vector<std::byte> receiveProbed(const MPI_Status& status) {
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    std::vector<std::byte> message(static_cast<std::size_t>(count));
    MPI_Recv(message.data(), count, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    return message;
}

std::vector<std::byte> receiveFrom(int source, int tag) {
    MPI_Status status;
    MPI_Probe(source, tag, MPI_COMM_WORLD, &status);
    return receiveProbed(status);
}

}  // namespace zantir::mpi
