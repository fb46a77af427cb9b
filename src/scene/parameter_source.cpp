/*
 * Presents a size-limited, stoppable input as a C stream, so that code reading from a FILE needs
 * no knowledge of limits or stop requests. Each read of the stream goes through the cookie to the
 * input, which the queries ask afterwards why reading ended.
 */
#include "scene/parameter_source.h"

#include <cerrno>

#include "platform/bounded_input.h"
#include "platform/console.h"
#include "platform/file_handle.h"

namespace zantir {

struct ParameterSource::State {
    State(const std::string& path, StopRequest stop) : input(path, stop, kMaxBytes) {}
    BoundedInput input;
};

namespace {

ssize_t readSource(void* cookie, char* buffer, size_t size) {
    return static_cast<ssize_t>(
        static_cast<ParameterSource::State*>(cookie)->input.read(buffer, size));
}

int closeSource(void*) {
    return 0;  // the state closes the descriptor
}

}  // namespace

ParameterSource::ParameterSource(const std::string& path, StopRequest stop)
    : state(std::make_unique<State>(path, stop)) {
    if (!state->input.isOpen()) return;
    cookie_io_functions_t io{readSource, nullptr, nullptr, closeSource};
    file = fopencookie(state.get(), "r", io);
    if (file == nullptr) {
        // Destroying the state may change errno, from which the caller learns why the stream is
        // null.
        int error = errno;
        state.reset();
        errno = error;
    }
}

ParameterSource::~ParameterSource() {
    // The stream is closed while its cookie still exists: members are destroyed only after this
    // body.
    if (file != nullptr) std::fclose(file);
}

bool ParameterSource::stopped() const {
    return state && state->input.stopped();
}

bool ParameterSource::tooLong() const {
    return state && state->input.tooLong();
}

std::string ParameterSource::problem() const {
    // The state is gone when the stream could not be made; errno told why then.
    if (!state) return "";
    if (state->input.stopped()) return "reading was stopped";
    if (state->input.tooLong()) {
        return format("the file goes on past %lld bytes; a parameter file is a few lines",
                      kMaxBytes);
    }
    if (state->input.error() != 0)
        return "the file cannot be read (" + errorText(state->input.error()) + ")";
    return "";
}

}  // namespace zantir
