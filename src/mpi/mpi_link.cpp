/*
 * Keeps a rank from waiting forever on its peers: the receive and the parting sends start
 * nonblocking MPI calls, then poll them between short sleeps until a deadline. The receive's
 * deadline comes from the silence limit, which the environment can override; the sends have a
 * fixed three seconds.
 */
#include "mpi/mpi_link.h"

#include <cstdlib>
#include <thread>

namespace zantir::mpi {

// The source, tag and byte count in `status` select the message and size the buffer. An empty
// result means an error or a timeout, but also a message of zero bytes.
std::vector<std::byte> receiveProbed(const MPI_Status& status) {
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    std::vector<std::byte> message(static_cast<std::size_t>(count));
    MPI_Request request;
    if (MPI_Irecv(message.data(), count, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG,
                  MPI_COMM_WORLD, &request) != MPI_SUCCESS) {
        return {};
    }
    // A long message from a rank that dies while sending it never ends.
    const auto giveUp = std::chrono::steady_clock::now() + rankSilenceLimit();
    for (;;) {
        int done = 0;
        if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return {};
        if (done != 0) return message;
        if (std::chrono::steady_clock::now() > giveUp) {
            MPI_Cancel(&request);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void sendBeforeLeaving(const std::vector<int>& ranks, int tag, int value) {
    std::vector<MPI_Request> requests(ranks.size(), MPI_REQUEST_NULL);
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        // A synchronous send completes only once the receiver has started a matching receive, so
        // completion is not mere buffering.
        MPI_Issend(&value, 1, MPI_INT, ranks[i], tag, MPI_COMM_WORLD, &requests[i]);
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int done = 0;
    while (std::chrono::steady_clock::now() < giveUp &&
           MPI_Testall(static_cast<int>(requests.size()), requests.data(), &done,
                       MPI_STATUSES_IGNORE) == MPI_SUCCESS &&
           done == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::chrono::steady_clock::duration rankSilenceLimit() {
    int seconds = 30;
    const char* text = std::getenv("ZANTIR_RANK_SILENCE");
    if (text != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // Trailing text or a value out of range keeps the default: "45" gives 45, "45s" and "0"
        // give 30.
        if (end != text && *end == '\0' && value >= 1 && value <= 86400) {
            seconds = static_cast<int>(value);
        }
    }
    return std::chrono::seconds(seconds);
}

}  // namespace zantir::mpi
