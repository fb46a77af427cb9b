#include "image/tga_writer.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/break_key.h"

namespace zantir {

namespace {

constexpr int kHeaderBytes = 18;
constexpr int kMaxSide = 32767;

// Below 0 gives 0; from 0 up to and including 1 the product with 255, formed in double and
// truncated; above 1 gives 255.
inline std::uint8_t channelByte(float value) {
    if (value < 0.0f) return 0;
    if (value <= 1.0f) return static_cast<std::uint8_t>(static_cast<double>(value) * 255.0);
    return 255;
}

int sideOf(const std::array<std::uint8_t, kHeaderBytes>& h, int at) {
    return h[at] | (h[at + 1] << 8);
}

// Empty when `found` is exactly the header written for width x height; otherwise what the file
// holds against what is asked for.
std::string headerMismatch(const std::array<std::uint8_t, kHeaderBytes>& found, int width,
                           int height) {
    const auto expected = TgaWriter::header(width, height);
    if (found == expected) return {};
    // The kind first: the size fields of a file of another kind mean nothing here.
    if (found[2] != expected[2] || found[16] != expected[16] || found[17] != expected[17]) {
        return format(
            "it holds a tgafile of image type %d with %d bits per pixel and descriptor 0x%02X; "
            "this program writes image type 2 with 24 bits per pixel and descriptor 0x20",
            found[2], found[16], found[17]);
    }
    for (int i = 0; i < 12; ++i) {
        if (found[i] != expected[i]) {
            return format("its header byte %d is %d where this program writes %d", i, found[i],
                          expected[i]);
        }
    }
    return format("it holds a %dx%d image, the parameter file asks for %dx%d", sideOf(found, 12),
                  sideOf(found, 14), width, height);
}

}  // namespace

std::array<std::uint8_t, 18> TgaWriter::header(int width, int height) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    h[2] = 2;  // uncompressed true-colour
    h[12] = static_cast<std::uint8_t>(width & 0xFF);
    h[13] = static_cast<std::uint8_t>((width >> 8) & 0xFF);
    h[14] = static_cast<std::uint8_t>(height & 0xFF);
    h[15] = static_cast<std::uint8_t>((height >> 8) & 0xFF);
    h[16] = 24;
    h[17] = 0x20;  // first stored line is the top line
    return h;
}

TgaWriter::TgaWriter(std::string fileName, int width, int height, const Transform* mapping,
                     bool resume, Console& console)
    : mapping(mapping), width(width), height(height), name(std::move(fileName)), console(console) {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
        console.note(
            format("\nCannot write tgafile '%s': a %dx%d image is outside the sizes 1x1 "
                   "to %dx%d\n",
                   name.c_str(), width, height, kMaxSide, kMaxSide));
        ok = false;
        return;
    }
    lineBytes = static_cast<std::size_t>(width) * 3;
    try {
        lineBuffer.resize(lineBytes);
    } catch (const std::bad_alloc&) {
        ok = false;  // the file is still opened, as for a buffer that fits
    }
    if (resume) {
        reopenFile();
    } else {
        createFile();
    }
    accepting = ok && file && !done;
}

TgaWriter::~TgaWriter() = default;

void TgaWriter::createFile() {
    file.reset(std::fopen(name.c_str(), "wb"));
    if (!file) {
        const int err = errno;
        console.print(format("\nProblem writing tgafile to disk: %s\n", name.c_str()));
        console.note(format("%s\n", std::strerror(err != 0 ? err : EIO)));
        ok = false;
        return;
    }
    const auto bytes = header(width, height);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0) {
        fail(errno);
        ok = false;
    }
}

void TgaWriter::reopenFile() {
    // Examined through a read-only stream first, so that a refused file stays exactly as it was.
    std::array<std::uint8_t, kHeaderBytes> found{};
    std::size_t got = 0;
    off_t length = -1;
    {
        File check(std::fopen(name.c_str(), "rb"));
        if (!check) {
            const int err = errno;
            console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
            console.note(format("%s\n", std::strerror(err != 0 ? err : EIO)));
            ok = false;
            return;
        }
        got = std::fread(found.data(), 1, found.size(), check.get());
        bool readFine = !std::ferror(check.get()) && fseeko(check.get(), 0, SEEK_END) == 0 &&
                        (length = ftello(check.get())) >= 0;
        if (!readFine) {
            int err = errno != 0 ? errno : EIO;
            console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
            console.note(format("%s\n", std::strerror(err)));
            ok = false;
            return;
        }
    }
    if (got < found.size()) {
        console.note(
            format("\nCannot resume '%s': it is %lld bytes long, shorter than the %d "
                   "bytes of a tgafile header\n",
                   name.c_str(), static_cast<long long>(length), kHeaderBytes));
        ok = false;
        return;
    }
    const std::string mismatch = headerMismatch(found, width, height);
    if (!mismatch.empty()) {
        console.note(format("\nCannot resume '%s': %s\n", name.c_str(), mismatch.c_str()));
        ok = false;
        return;
    }

    // A cut pixel and a cut line fall away; the next line written overwrites them.
    const long long lines = (static_cast<long long>(length) - kHeaderBytes) / 3 / width;
    if (lines >= height) {
        // Every line is there: nothing to render, and the file is not opened for writing.
        cursorY = height;
        resumeLine = height;
        done = true;
        return;
    }
    cursorY = static_cast<int>(lines);
    resumeLine = cursorY;

    file.reset(std::fopen(name.c_str(), "rb+"));
    const off_t offset = kHeaderBytes + static_cast<off_t>(width) * cursorY * 3;
    if (!file || fseeko(file.get(), offset, SEEK_SET) != 0) {
        // The file to resume cannot be opened for writing: the fixed text of that case.
        int err = errno != 0 ? errno : EIO;
        console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
        console.note(format("%s\n", std::strerror(err)));
        file.reset();
        ok = false;
    }
}

bool TgaWriter::keepDeepLines(bool resume) {
    if (!ok) return false;
    deep = std::make_unique<DeepLines>(DeepLines::pathFor(name), width, height);
    const int lines = resume ? deep->reopen() : (deep->create() ? 0 : -1);
    if (lines < 0) {
        failDeep(errno);
        ok = false;
        return false;
    }
    if (!resume) return true;
    // Behind the TGA only when damaged or lost (each line goes there first). The sweep state is
    // known for certain only at line 0, so the image is rendered again from there: the lines
    // the TGA holds come out as the same bytes, and the 16-bit ones as those of one render.
    if (lines < cursorY) {
        console.note(
            format("\nThe 16-bit lines '%s' hold %d of the %d lines of '%s': "
                   "rendering again from the first line",
                   deep->fileName().c_str(), lines, cursorY, name.c_str()));
        if (!reopenAt(0)) {
            ok = false;
            return false;
        }
    }
    if (!done && !deep->seekLine(cursorY)) {
        failDeep(errno);
        ok = false;
        return false;
    }
    return true;
}

bool TgaWriter::reopenAt(int line) {
    if (!file) file.reset(std::fopen(name.c_str(), "rb+"));
    const off_t offset = kHeaderBytes + static_cast<off_t>(width) * line * 3;
    if (!file || std::fflush(file.get()) != 0 || fseeko(file.get(), offset, SEEK_SET) != 0) {
        fail(errno);
        return false;
    }
    cursorX = 0;
    cursorY = line;
    resumeLine = line;
    done = false;
    accepting = true;
    return true;
}

void TgaWriter::putPixel(const Color& c) {
    if (done || !accepting) return;
    if (deep) deep->put(cursorX, c);
    std::uint8_t* pixel = lineBuffer.data() + static_cast<std::size_t>(cursorX) * 3;
    pixel[0] = channelByte(c.b);
    pixel[1] = channelByte(c.g);
    pixel[2] = channelByte(c.r);
    if (++cursorX == width) writeLine();
}

void TgaWriter::writeLine() {
    cursorX = 0;
    // The 16-bit line first: a kill between the two writes leaves it a line ahead, never behind.
    if (deep && !deep->writeLine()) {
        failDeep(errno);
        return;
    }
    // Flushed per line, so that a kill or a fault later loses no completed line.
    if (std::fwrite(lineBuffer.data(), 1, lineBytes, file.get()) != lineBytes ||
        std::fflush(file.get()) != 0) {
        fail(errno);  // the cursor stays on the line that is not (wholly) on disk
        return;
    }
    if (++cursorY == height) {
        done = true;
        accepting = false;
        return;  // the image is complete: a break now has nothing left to stop
    }
    if (pollsBreak && breakRequested()) stopForBreak();
}

bool TgaWriter::rewindTo(int line) {
    if (!accepting || cursorX != 0 || line < 0 || line > cursorY) return false;
    const off_t offset = kHeaderBytes + static_cast<off_t>(width) * line * 3;
    if (std::fflush(file.get()) != 0) {
        fail(errno);
        return false;
    }
    if (deep && !deep->seekLine(line)) {
        failDeep(errno);
        return false;
    }
    // A seek that fails leaves the position where it was, at the cursor's line.
    if (fseeko(file.get(), offset, SEEK_SET) != 0) {
        if (deep && !deep->seekLine(cursorY)) failDeep(errno);
        return false;
    }
    cursorY = line;
    resumeLine = line;
    return true;
}

void TgaWriter::stopForBreak() {
    if (breakSeen || !accepting) return;
    breakSeen = true;
    accepting = false;
    flushToDisk();
}

bool TgaWriter::flushToDisk() {
    if (std::fflush(file.get()) != 0) {
        fail(errno);
        return false;
    }
    // A device or pipe that cannot be synchronised reports EINVAL; there is nothing to lose.
    if (::fsync(::fileno(file.get())) != 0 && errno != EINVAL) {
        fail(errno);
        return false;
    }
    if (deep && !deep->flushToDisk()) {
        failDeep(errno);
        return false;
    }
    return true;
}

bool TgaWriter::sync() {
    if (writeFailed) return false;
    if (!file) return true;
    return flushToDisk();
}

bool TgaWriter::close() {
    accepting = false;
    bool good = !writeFailed;
    if (file) {
        good = good && flushToDisk();
        if (std::fclose(file.release()) != 0 && good) {
            fail(errno);
            good = false;
        }
    }
    if (deep && !deep->close() && good) {
        failDeep(errno);
        good = false;
    }
    return good;
}

void TgaWriter::fail(int err) {
    if (err == 0) err = EIO;
    console.note(
        format("\nProblem writing tgafile to disk: %s (%s)\n", name.c_str(), std::strerror(err)));
    writeFailed = true;
    accepting = false;
}

void TgaWriter::failDeep(int err) {
    if (err == 0) err = EIO;
    console.note(format("\nProblem writing 16-bit lines to disk: %s (%s)\n",
                        deep->fileName().c_str(), std::strerror(err)));
    writeFailed = true;
    accepting = false;
}

}  // namespace zantir
