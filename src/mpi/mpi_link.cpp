#include "mpi/mpi_link.h"

#include <cstdlib>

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

std::chrono::steady_clock::duration rankSilenceLimit() {
    int seconds = 30;
    const char* text = std::getenv("ZANTIR_RANK_SILENCE");
    if (text != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 1 && value <= 86400) {
            seconds = static_cast<int>(value);
        }
    }
    return std::chrono::seconds(seconds);
}

}  // namespace zantir::mpi
