#include "image/deep_lines.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace zantir {

std::string DeepLines::pathFor(const std::string& tgaFile) {
    return tgaFile + ".rgb16";
}

std::array<std::uint8_t, DeepLines::kHeaderBytes> DeepLines::header(int width, int height) {
    return {'Z',
            'A',
            'N',
            'T',
            'I',
            'R',
            '1',
            '6',
            static_cast<std::uint8_t>(width & 0xFF),
            static_cast<std::uint8_t>((width >> 8) & 0xFF),
            static_cast<std::uint8_t>(height & 0xFF),
            static_cast<std::uint8_t>((height >> 8) & 0xFF)};
}

std::uint16_t DeepLines::channel(float value) {
    if (value < 0.0f) return 0;
    if (value <= 1.0f)
        return static_cast<std::uint16_t>(static_cast<double>(value) * 65535.0 + 0.5);
    return 65535;
}

DeepLines::DeepLines(std::string fileName, int width, int height)
    : name(std::move(fileName)),
      width(width),
      height(height),
      line(static_cast<std::size_t>(width) * 6) {}

bool DeepLines::create() {
    file.reset(std::fopen(name.c_str(), "wb"));
    if (!file) return false;
    const auto bytes = header(width, height);
    return std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
           std::fflush(file.get()) == 0;
}

int DeepLines::reopen() {
    file.reset(std::fopen(name.c_str(), "rb+"));
    if (!file) return create() ? 0 : -1;
    std::array<std::uint8_t, kHeaderBytes> found{};
    const std::size_t got = std::fread(found.data(), 1, found.size(), file.get());
    off_t length = -1;
    if (std::ferror(file.get()) || fseeko(file.get(), 0, SEEK_END) != 0 ||
        (length = ftello(file.get())) < 0) {
        return -1;
    }
    // Lines of another image, or no header at all: nothing in it can be kept.
    if (got != found.size() || found != header(width, height)) return create() ? 0 : -1;
    const long long lines =
        (static_cast<long long>(length) - static_cast<long long>(kHeaderBytes)) /
        (static_cast<long long>(width) * 6);
    return static_cast<int>(lines < height ? lines : height);
}

bool DeepLines::seekLine(int lineNumber) {
    const off_t offset =
        static_cast<off_t>(kHeaderBytes) + static_cast<off_t>(width) * lineNumber * 6;
    return std::fflush(file.get()) == 0 && fseeko(file.get(), offset, SEEK_SET) == 0;
}

void DeepLines::put(int x, const Color& c) {
    std::uint8_t* pixel = line.data() + static_cast<std::size_t>(x) * 6;
    const std::uint16_t rgb[3] = {channel(c.r), channel(c.g), channel(c.b)};
    for (int i = 0; i < 3; ++i) {
        pixel[2 * i] = static_cast<std::uint8_t>(rgb[i] >> 8);
        pixel[2 * i + 1] = static_cast<std::uint8_t>(rgb[i] & 0xFF);
    }
}

bool DeepLines::writeLine() {
    return std::fwrite(line.data(), 1, line.size(), file.get()) == line.size() &&
           std::fflush(file.get()) == 0;
}

bool DeepLines::flushToDisk() {
    if (!file) return true;
    if (std::fflush(file.get()) != 0) return false;
    return syncToDisk(::fileno(file.get()));
}

bool DeepLines::close() {
    if (!file) return true;
    const bool flushed = flushToDisk();
    const int err = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (!flushed) errno = err;
    return flushed && closed;
}

}  // namespace zantir
