#include "animate/sequence_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "platform/console.h"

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
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        int frame = -1;
        std::uint64_t fingerprint = 0;
        char end = 0;
        if (std::sscanf(line.c_str(), "%d %16" SCNx64 "%c", &frame, &fingerprint, &end) == 2 &&
            frame >= 0 && line.size() == line.find(' ') + 17) {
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
