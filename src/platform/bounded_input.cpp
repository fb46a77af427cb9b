#include "platform/bounded_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zantir {

namespace {
// How long one wait for data lasts before the stop request is looked at again.
constexpr int kPollMilliseconds = 100;
}  // namespace

BoundedInput::BoundedInput(const std::string& path, StopRequest stop, long long maxBytes)
    : stop(stop), limit(maxBytes) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, deaf to every signal.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

BoundedInput::~BoundedInput() {
    if (fd >= 0) ::close(fd);
}

long long BoundedInput::regularFileLength() const {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

long long BoundedInput::read(void* buffer, std::size_t size) {
    while (true) {
        if (stop.raised()) {
            wasStopped = true;
            errno = EINTR;
            return -1;
        }
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) {
            readError = errno;
            return -1;
        }
        if (ready <= 0) continue;
        // One byte past the limit tells input of exactly the limit from a longer one.
        const auto room = static_cast<std::size_t>(std::max(0LL, limit - total) + 1);
        const ssize_t got = ::read(fd, buffer, std::min(size, room));
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            readError = errno;
            return -1;
        }
        total += got;
        if (total > limit) {
            wasTooLong = true;
            errno = EFBIG;
            return -1;
        }
        return got;
    }
}

}  // namespace zantir
