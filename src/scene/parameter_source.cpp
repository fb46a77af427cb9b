#include "scene/parameter_source.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace zantir {

namespace {
// How long one wait for data lasts before the stop request is looked at again.
constexpr int kPollMilliseconds = 100;
}  // namespace

struct ParameterSource::State {
    explicit State(StopRequest stop) : stop(stop) {}
    ~State() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    StopRequest stop;
    long long total = 0;
    bool stopped = false;
    bool tooLong = false;
    int error = 0;
};

namespace {

ssize_t readSource(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<ParameterSource::State*>(cookie);
    while (true) {
        if (s->stop.raised()) {
            s->stopped = true;
            errno = EINTR;
            return -1;
        }
        pollfd wanted{s->fd, POLLIN, 0};
        int ready = ::poll(&wanted, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) {
            s->error = errno;
            return -1;
        }
        if (ready <= 0) continue;
        // One byte past the limit tells a file of exactly kMaxBytes from a longer one.
        const auto room = static_cast<size_t>(ParameterSource::kMaxBytes - s->total + 1);
        ssize_t got = ::read(s->fd, buffer, std::min(size, room));
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            s->error = errno;
            return -1;
        }
        s->total += got;
        if (s->total > ParameterSource::kMaxBytes) {
            s->tooLong = true;
            errno = EFBIG;
            return -1;
        }
        return got;
    }
}

int closeSource(void*) {
    return 0;  // the state closes the descriptor
}

}  // namespace

ParameterSource::ParameterSource(const std::string& path, StopRequest stop)
    : state(std::make_unique<State>(stop)) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, deaf to every signal.
    state->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (state->fd < 0) return;
    cookie_io_functions_t io{readSource, nullptr, nullptr, closeSource};
    file = fopencookie(state.get(), "r", io);
    if (file == nullptr) {
        int error = errno;
        state.reset();
        errno = error;
    }
}

ParameterSource::~ParameterSource() {
    if (file != nullptr) std::fclose(file);
}

bool ParameterSource::stopped() const {
    return state && state->stopped;
}

bool ParameterSource::tooLong() const {
    return state && state->tooLong;
}

std::string ParameterSource::problem() const {
    if (!state) return "";
    if (state->stopped) return "reading was stopped";
    if (state->tooLong) {
        return format("the file goes on past %lld bytes; a parameter file is a few lines",
                      kMaxBytes);
    }
    if (state->error != 0)
        return format("the file cannot be read (%s)", std::strerror(state->error));
    return "";
}

}  // namespace zantir
