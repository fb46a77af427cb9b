#include "image/tga_writer.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace zantir {

namespace {

// The lines written before the disk is asked to take them (sync_file_range).
constexpr std::size_t kHandToDiskBytes = std::size_t{1} << 20;

// Below 0 gives 0; from 0 up to and including 1 the product with 255, formed in double and
// truncated; above 1 gives 255.
inline std::uint8_t channelByte(float value) {
    if (value < 0.0f) return 0;
    if (value <= 1.0f) return static_cast<std::uint8_t>(static_cast<double>(value) * 255.0);
    return 255;
}

// Why an output file could not be opened: FileHandle::openRegular's EINVAL says what it is.
std::string openFailure(int err) {
    return err == EINVAL ? std::string("it is not a regular file") : errorText(err);
}

// Empty when `found` is exactly the header written for width x height; otherwise what the file
// holds against what is asked for.
std::string headerMismatch(const TgaHeaderBytes& found, int width, int height) {
    const TgaHeaderBytes expected = buildTgaHeader(width, height);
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
    const TgaHeader header = parseTgaHeader(found);
    return format("it holds a %dx%d image, the parameter file asks for %dx%d", header.width,
                  header.height, width, height);
}

}  // namespace

TgaWriter::TgaWriter(std::string fileName, int width, int height, bool resume, Console& console)
    : width(width), height(height), name(std::move(fileName)), console(console) {
    if (width < 1 || width > kTgaMaxSide || height < 1 || height > kTgaMaxSide) {
        console.note(
            format("\nCannot write tgafile '%s': a %dx%d image is outside the sizes 1x1 "
                   "to %dx%d\n",
                   name.c_str(), width, height, kTgaMaxSide, kTgaMaxSide));
        refuse();
        return;
    }
    lineBytes = static_cast<std::size_t>(tgaLineBytes(width));
    bool buffered = true;
    try {
        lineBuffer.resize(lineBytes);
    } catch (const std::bad_alloc&) {
        buffered = false;  // the file is still opened, as for a buffer that fits
    }
    if (resume) {
        reopenFile();
    } else {
        createFile();
    }
    if (!buffered) refuse();
}

void TgaWriter::refuse() {
    ok = false;
    file.reset();
    descriptor = -1;
    enter(State::closed);
}

void TgaWriter::enter(State next) {
    state = next;
    done = state == State::complete;
}

TgaWriter::TgaWriter(int width, int height, std::vector<std::uint8_t>& memory, Console& console)
    : width(width), height(height), console(console), memory(&memory) {
    if (width < 1 || width > kTgaMaxSide || height < 1 || height > kTgaMaxSide) {
        refuse();
        return;
    }
    lineBytes = static_cast<std::size_t>(tgaLineBytes(width));
    try {
        lineBuffer.resize(lineBytes);
        memory.clear();
        memory.reserve(lineBytes * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        refuse();
    }
}

TgaWriter::~TgaWriter() = default;

void TgaWriter::createFile() {
    file = FileHandle::openRegular(name, "wb");
    if (!file) {
        const std::string reason = openFailure(errno);
        console.print(format("\nProblem writing tgafile to disk: %s\n", name.c_str()));
        // Beyond the fixed line: why, for the person who has to mend it.
        console.note(format("%s: %s\n", name.c_str(), reason.c_str()));
        refuse();
        return;
    }
    descriptor = ::fileno(file.get());
    const TgaHeaderBytes bytes = buildTgaHeader(width, height);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0) {
        fail(errno);
        ok = false;
    }
}

void TgaWriter::reopenFile() {
    // Examined through a read-only stream first, so that a refused file stays exactly as it was.
    TgaHeaderBytes found{};
    std::size_t got = 0;
    off_t length = -1;
    {
        FileHandle check = FileHandle::openRegular(name, "rb");
        if (!check) {
            const std::string reason = openFailure(errno);
            console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
            console.note(format("%s: %s\n", name.c_str(), reason.c_str()));
            refuse();
            return;
        }
        got = std::fread(found.data(), 1, found.size(), check.get());
        bool readFine = !std::ferror(check.get()) && fseeko(check.get(), 0, SEEK_END) == 0 &&
                        (length = ftello(check.get())) >= 0;
        if (!readFine) {
            const std::string reason = errorText(errno);
            console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
            console.note(format("%s: %s\n", name.c_str(), reason.c_str()));
            refuse();
            return;
        }
    }
    const TgaHeaderBytes own = buildTgaHeader(width, height);
    if (got < found.size() && std::equal(found.begin(), found.begin() + got, own.begin())) {
        // Part of the header this run writes, left by a kill before it was whole: nothing of an
        // image to keep, so the image starts afresh.
        createFile();
        return;
    }
    if (got < found.size()) {
        console.note(
            format("\nCannot resume '%s': it is %lld bytes long, shorter than the %d "
                   "bytes of a tgafile header\n",
                   name.c_str(), static_cast<long long>(length), kTgaHeaderBytes));
        refuse();
        return;
    }
    const std::string mismatch = headerMismatch(found, width, height);
    if (!mismatch.empty()) {
        console.note(format("\nCannot resume '%s': %s\n", name.c_str(), mismatch.c_str()));
        refuse();
        return;
    }

    // A cut pixel and a cut line fall away; the next line written overwrites them.
    const long long lines = tgaWholeLines(length, width);
    if (lines >= height) {
        // Every line is there: nothing to render, and the file is not opened for writing.
        cursorY = height;
        resumeLine = height;
        enter(State::complete);
        return;
    }
    cursorY = static_cast<int>(lines);
    resumeLine = cursorY;

    file = FileHandle::openRegular(name, "rb+");
    const off_t offset = static_cast<off_t>(tgaLineOffset(width, cursorY));
    if (file) descriptor = ::fileno(file.get());
    if (!file || fseeko(file.get(), offset, SEEK_SET) != 0) {
        // The file to resume cannot be opened for writing: the fixed text of that case.
        const std::string reason = openFailure(errno);
        console.print(format("\nProblem reading tgafile from disk: %s\n", name.c_str()));
        console.note(format("%s: %s\n", name.c_str(), reason.c_str()));
        refuse();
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
    // Lines of an earlier image of the same size, or damaged bytes, count as lost: each line
    // kept must be one the TGA's line rounds from.
    int agreeing = std::min(lines, cursorY);
    if (agreeing > 0) {
        FileHandle tga = FileHandle::openRegular(name, "rb");
        agreeing = tga ? deep->linesRoundingTo(tga.get(), agreeing) : -1;
        if (agreeing < 0) {
            failDeep(errno);
            ok = false;
            return false;
        }
    }
    if (agreeing < cursorY) {
        console.note(agreeing < lines
                         ? format("\nThe 16-bit lines '%s' differ from line %d of '%s' on: "
                                  "rendering again from the first line",
                                  deep->fileName().c_str(), agreeing, name.c_str())
                         : format("\nThe 16-bit lines '%s' hold %d of the %d lines of '%s': "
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
    if (!file) {
        file = FileHandle::openRegular(name, "rb+");
        if (file) descriptor = ::fileno(file.get());
    }
    const off_t offset = static_cast<off_t>(tgaLineOffset(width, line));
    if (!file || std::fflush(file.get()) != 0 || fseeko(file.get(), offset, SEEK_SET) != 0) {
        fail(errno);
        return false;
    }
    cursorX = 0;
    cursorY = line;
    resumeLine = line;
    enter(State::collecting);
    return true;
}

void TgaWriter::putPixel(const Color& linear) {
    if (state != State::collecting) return;
    Color c = linear;
    if (encodingPower != 1.0) {
        auto encode = [this](float v) {
            return v > 0 ? static_cast<float>(std::pow(static_cast<double>(v), encodingPower))
                         : 0.0f;
        };
        c = Color{encode(linear.r), encode(linear.g), encode(linear.b)};
    }
    if (deep) deep->put(cursorX, c);
    std::uint8_t* pixel = lineBuffer.data() + static_cast<std::size_t>(cursorX) * 3;
    pixel[0] = channelByte(c.b);
    pixel[1] = channelByte(c.g);
    pixel[2] = channelByte(c.r);
    if (++cursorX == width) writeLine();
}

void TgaWriter::putLine(const Color* pixels) {
    if (state != State::collecting) return;
    if (cursorX != 0 || deep || encodingPower != 1.0) {
        for (int x = 0; x < width; ++x) putPixel(pixels[x]);
        return;
    }
    std::uint8_t* pixel = lineBuffer.data();
    for (int x = 0; x < width; ++x, pixel += 3) {
        pixel[0] = channelByte(pixels[x].b);
        pixel[1] = channelByte(pixels[x].g);
        pixel[2] = channelByte(pixels[x].r);
    }
    writeLine();
}

void TgaWriter::writeLine() {
    cursorX = 0;
    if (memory != nullptr) {
        // Reserved for the whole image up front: no allocation here.
        memory->insert(memory->end(), lineBuffer.begin(), lineBuffer.end());
    } else {
        // The 16-bit line first: a kill between the two writes leaves it a line ahead, never
        // behind.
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
        // The disk is asked to take the lines as they come, a megabyte at a time, so that
        // the sync at the end waits for the last of them only. A hint: its failure is the
        // sync's to report.
        unhandedBytes += lineBytes;
        if (unhandedBytes >= kHandToDiskBytes && descriptor >= 0) {
            unhandedBytes = 0;
            ::sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    }
    if (++cursorY == height) {
        enter(State::complete);
        // Nothing more is written to the file: its sync can begin.
        if (memory == nullptr && descriptor >= 0) {
            try {
                finalSync = std::async(std::launch::async,
                                       [fd = descriptor] { return syncToDisk(fd) ? 0 : errno; });
            } catch (const std::system_error&) {  // no thread to be had: close() syncs
            }
        }
        return;  // the image is complete: a break now has nothing left to stop
    }
}

bool TgaWriter::rewindTo(int line) {
    if (state != State::collecting || cursorX != 0 || line < 0 || line > cursorY) return false;
    if (memory != nullptr) {
        memory->resize(lineBytes * static_cast<std::size_t>(line));
        cursorY = line;
        resumeLine = line;
        return true;
    }
    const off_t offset = static_cast<off_t>(tgaLineOffset(width, line));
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
    if (state != State::collecting) return;
    enter(State::interrupted);
    flushToDisk();
}

bool TgaWriter::flushToDisk() {
    if (!file) return true;  // kept in memory: nothing to flush
    if (std::fflush(file.get()) != 0) {
        fail(errno);
        return false;
    }
    if (!syncFile()) {
        fail(errno);
        return false;
    }
    if (deep && !deep->flushToDisk()) {
        failDeep(errno);
        return false;
    }
    return true;
}

bool TgaWriter::syncFile() {
    if (finalSync.valid()) {
        const int err = finalSync.get();
        if (err == 0) return true;
        errno = err;
        return false;
    }
    return syncToDisk(::fileno(file.get()));
}

bool TgaWriter::sync() {
    if (failed()) return false;
    if (!file) return true;
    return flushToDisk();
}

bool TgaWriter::syncLinesWritten() const {
    if (descriptor < 0) return true;
    return syncToDisk(descriptor);
}

bool TgaWriter::close() {
    if (state == State::collecting) enter(State::closed);
    bool good = !failed();
    if (file) {
        good = good && flushToDisk();
        descriptor = -1;
        if (!file.close() && good) {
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
    const std::string reason = errorText(err);
    console.note(
        format("\nProblem writing tgafile to disk: %s (%s)\n", name.c_str(), reason.c_str()));
    enter(State::failed);
}

void TgaWriter::failDeep(int err) {
    const std::string reason = errorText(err);
    console.note(format("\nProblem writing 16-bit lines to disk: %s (%s)\n",
                        deep->fileName().c_str(), reason.c_str()));
    enter(State::failed);
}

}  // namespace zantir
