#include "animate/sequence_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/file_handle.h"

namespace zantir {

std::string SequenceManifest::pathFor(const std::string& outputPattern) {
    std::string name = outputPattern;
    const std::size_t percent = name.find('%');
    if (percent != std::string::npos) {
        const std::size_t d = name.find('d', percent);
        if (d != std::string::npos) name.erase(percent, d - percent + 1);
    }
    return name + ".frames";
}

std::map<int, std::uint64_t> SequenceManifest::read() const {
    std::map<int, std::uint64_t> frames;
    // Only a regular file of a sane size is read: a FIFO planted at the name would hold the
    // opening up, a device would never end.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return frames;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxBytes) {
        ::close(fd);
        return frames;
    }
    FileHandle in(::fdopen(fd, "r"));
    if (!in) {
        ::close(fd);
        return frames;
    }
    char line[64];
    while (std::fgets(line, sizeof line, in.get()) != nullptr) {
        int frame = -1;
        int used = 0;
        std::uint64_t fingerprint = 0;
        // "frame fingerprint\n" and nothing else: a line cut short by a kill is passed over.
        if (std::sscanf(line, "%d %16" SCNx64 "%n", &frame, &fingerprint, &used) == 2 &&
            frame >= 0 && std::strcmp(line + used, "\n") == 0 &&
            std::strlen(std::strchr(line, ' ') + 1) == 17) {
            frames[frame] = fingerprint;
        }
    }
    return frames;
}

bool SequenceManifest::record(int frame, std::uint64_t fingerprint) const {
    const std::string line = format("%d %016" PRIx64 "\n", frame, fingerprint);
    const int fd = ::open(
        file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    const ssize_t written = ::write(fd, line.data(), line.size());
    const bool closed = ::close(fd) == 0;
    return written == static_cast<ssize_t>(line.size()) && closed;
}

}  // namespace zantir
