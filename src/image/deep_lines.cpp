#include "image/deep_lines.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "image/tga_format.h"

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
    file.reset();
    // What a kill in the middle of an earlier creation left.
    AtomicReplacement::removeLeftovers(name, AtomicReplacement::Link::replace);
    // A name of the program's own: made whole under a temporary name and renamed into place,
    // so that a link (or any file) planted at it is replaced, never written through.
    {
        AtomicReplacement replacement(name, AtomicReplacement::Link::replace);
        if (!replacement.isOk()) return false;
        const auto bytes = header(width, height);
        if (std::fwrite(bytes.data(), 1, bytes.size(), replacement.stream()) != bytes.size() ||
            !replacement.commit()) {
            if (errno == 0) errno = EIO;
            return false;
        }
    }
    file = FileHandle::openRegular(name, "rb+", false);
    return file && fseeko(file.get(), 0, SEEK_END) == 0;
}

int DeepLines::reopen() {
    file = FileHandle::openRegular(name, "rb+", false);
    // Missing, a link or not a regular file: nothing in it can be kept.
    if (!file)
        return errno == ENOENT || errno == ELOOP || errno == EINVAL ? (create() ? 0 : -1) : -1;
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

int DeepLines::linesRoundingTo(std::FILE* tga, int lines) {
    const std::size_t tgaBytes = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> tgaLine(tgaBytes);
    std::vector<std::uint8_t> deepLine(line.size());
    if (std::fflush(file.get()) != 0 || fseeko(file.get(), kHeaderBytes, SEEK_SET) != 0 ||
        fseeko(tga, kTgaHeaderBytes, SEEK_SET) != 0) {
        return -1;
    }
    for (int y = 0; y < lines; ++y) {
        if (std::fread(tgaLine.data(), 1, tgaBytes, tga) != tgaBytes ||
            std::fread(deepLine.data(), 1, deepLine.size(), file.get()) != deepLine.size()) {
            return std::ferror(tga) || std::ferror(file.get()) ? -1 : y;
        }
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* deepPixel = deepLine.data() + static_cast<std::size_t>(x) * 6;
            const std::uint8_t* tgaPixel = tgaLine.data() + static_cast<std::size_t>(x) * 3;
            for (int i = 0; i < 3; ++i) {
                const int deepValue = deepPixel[2 * i] << 8 | deepPixel[2 * i + 1];
                // The TGA keeps blue, green, red; this file red, green, blue.
                if (!roundsTo(deepValue, tgaPixel[2 - i])) return y;
            }
        }
    }
    return lines;
}

bool DeepLines::roundsTo(int deepValue, int tgaByte) {
    // Both come from one colour c: deepValue = round(c * 65535), tgaByte = floor(c * 255), and
    // 65535 = 255 * 257. The two agree exactly when some c gives both.
    return tgaByte * 257 <= deepValue && deepValue <= (tgaByte + 1) * 257;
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
