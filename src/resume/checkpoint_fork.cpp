#include "resume/checkpoint_fork.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "resume/sweep_snapshot.h"

namespace zantir {

namespace {

bool readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Never raises SIGPIPE when the other side has gone (a writer ended by interrupt()).
void writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The child: nothing of the parent's state is touched beyond the band and the file written.
[[noreturn]] void writeInChild(pid_t parent, int in, int out, const std::string& file,
                               CheckpointHeader header, const SweepBuffer& band) {
    // A run killed meanwhile takes its writer with it, so that no late checkpoint replaces
    // the one of a later run.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    std::uint64_t hash = 0;
    if (!readAll(in, &hash, sizeof hash)) ::_exit(1);
    header.prefixHash = hash;
    std::string error;
    const bool ok = saveSweepBand(file, header, band, error);
    if (!ok) writeAll(out, error.data(), error.size());
    ::_exit(ok ? 0 : 1);
}

}  // namespace

CheckpointFork::~CheckpointFork() {
    cancel();
}

bool CheckpointFork::start(const std::string& file, const CheckpointHeader& header,
                           const SweepBuffer& band) {
    cancel();
    stopped = false;
    // Sockets rather than pipes, so that a send to a writer that has gone fails quietly.
    int down[2];
    int up[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, down) != 0) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(down[1]);
        ::close(up[0]);
        writeInChild(parent, down[0], up[1], file, header, band);
    }
    ::close(down[0]);
    ::close(up[1]);
    toChild = down[1];
    fromChild = up[0];
    if (child < 0) {
        closeAll();
        return false;
    }
    pid = child;
    return true;
}

bool CheckpointFork::finish(std::uint64_t prefixHash, std::string& error) {
    if (pid.load() <= 0) {
        error = "no checkpoint writer";
        return false;
    }
    writeAll(toChild, &prefixHash, sizeof prefixHash);
    closeFd(toChild);
    std::string said;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fromChild, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid.load(), &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    closeAll();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    error = !said.empty()         ? said
            : WIFSIGNALED(status) ? "its writer ended by signal " + std::to_string(WTERMSIG(status))
                                  : "its writer failed";
    return false;
}

void CheckpointFork::cancel() {
    const pid_t child = pid.exchange(-1);
    if (child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    closeAll();
}

void CheckpointFork::interrupt() {
    const pid_t child = pid.load();
    if (child <= 0) return;
    stopped = true;
    // Reaped by finish(), so the pid cannot be taken by another process meanwhile.
    ::kill(child, SIGKILL);
}

void CheckpointFork::closeAll() {
    closeFd(toChild);
    closeFd(fromChild);
}

}  // namespace zantir
