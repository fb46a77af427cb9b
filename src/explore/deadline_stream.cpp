/*
 * Moves the bytes of one socket through short polls and calls that do not block, so that a passed
 * deadline or the stop flag ends a wait. A connection goes round awaitRequest, startRequest, the
 * reads and then the writes. startRequest has to come before a request is read from the socket:
 * the constructor sets the arrival deadline to the current time, which has passed by the first
 * read.
 */
#include "explore/deadline_stream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zantir {

namespace {

// How often a wait looks at the stop flag.
constexpr auto kSlice = std::chrono::milliseconds(50);

// On failure ip and port keep what they held. The numeric flags give the address as digits, with
// no name lookup that could block.
void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(fd, raw, &size) : getsockname(fd, raw, &size)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(raw, size, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return;
    }
    ip = host;
    port = std::atoi(service);
}

}  // namespace

DeadlineStream::DeadlineStream(int fd, const std::atomic<bool>& stopping)
    : fd(fd), stopping(stopping), arrival(Clock::now()) {}

// Clearing answering lets the next write set a fresh deadline. The buffer is kept, as it may
// already hold the start of this request.
void DeadlineStream::startRequest(Clock::time_point arrival, Clock::duration answer) {
    this->arrival = arrival;
    this->answer = answer;
    answering = false;
}

bool DeadlineStream::wait(short events, Clock::time_point deadline) const {
    for (;;) {
        if (stopping.load()) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::min<Clock::duration>(deadline - now, kSlice);
        pollfd watched{fd, events, 0};
        // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin
        // until the deadline; this way it sleeps 1 ms.
        const int milliseconds =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        const int ready = poll(&watched, 1, milliseconds);
        // An interrupted poll goes round again with the time left worked out anew, so signals do
        // not lengthen the deadline.
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) return true;
    }
}

bool DeadlineStream::awaitRequest(Clock::time_point until, const std::function<bool()>& giveUp) {
    // Bytes read along with the previous request are no longer in the socket, so poll would not
    // report them.
    if (begin < end) return true;
    // A request already there is served whatever else waits.
    for (bool first = true; first || !giveUp(); first = false) {
        const auto sliceEnd = first ? Clock::now() : std::min(until, Clock::now() + kSlice);
        pollfd watched{fd, POLLIN, 0};
        const bool ready = first ? poll(&watched, 1, 0) > 0 : wait(POLLIN, sliceEnd);
        if (ready) {
            // Readable also at the peer's close: only a byte makes a request.
            char byte;
            return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        }
        if (stopping.load() || Clock::now() >= until) return false;
    }
    return false;
}

bool DeadlineStream::is_readable() const {
    return begin < end || wait(POLLIN, arrival);
}

bool DeadlineStream::is_writable() const {
    return wait(POLLOUT, answering ? answerDeadline : Clock::now() + answer);
}

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    while (begin == end) {
        if (!wait(POLLIN, arrival)) return -1;
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return 0;
        if (got < 0) {
            // Readiness can be gone by the time of the call; the loop waits again under the same
            // arrival deadline.
            if (errno == EAGAIN || errno == EINTR) continue;
            return -1;
        }
        begin = 0;
        end = static_cast<size_t>(got);
    }
    // Hands out at most what one recv brought: with 300 bytes buffered, a read of 1 leaves 299 for
    // later calls, which then need no system call.
    const size_t taken = std::min(size, end - begin);
    std::memcpy(ptr, buffer + begin, taken);
    begin += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    // Only the first write of an answer sets the deadline. A send may take fewer bytes than asked,
    // and the writes for the rest share the time that remains.
    if (!answering) {
        answering = true;
        answerDeadline = Clock::now() + answer;
    }
    for (;;) {
        if (!wait(POLLOUT, answerDeadline)) return -1;
        const ssize_t sent = send(fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) return sent;
    }
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    addressOf(fd, true, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    addressOf(fd, false, ip, port);
}

}  // namespace zantir
