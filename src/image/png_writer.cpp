#include "image/png_writer.h"

#include <png.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "image/deep_lines.h"
#include "image/tga_format.h"
#include "platform/file_handle.h"

namespace zantir {

namespace {

// What the libpng callbacks leave for the caller. Plain data: it is filled on the far side of
// a longjmp.
struct PngFailure {
    char message[160] = {};
    int err = 0;  // errno of a failed write or flush, else 0
};

void onError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}  // nothing a finished image needs to report

void onWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, out) != length) {
        static_cast<PngFailure*>(png_get_error_ptr(png))->err = errno != 0 ? errno : EIO;
        png_error(png, "write failed");
    }
}

void onFlush(png_structp png) {
    if (std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png))) != 0) {
        static_cast<PngFailure*>(png_get_error_ptr(png))->err = errno != 0 ? errno : EIO;
        png_error(png, "flush failed");
    }
}

// The libpng write structures, destroyed together.
struct PngStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngStructs() = default;
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;
    ~PngStructs() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

enum class Encoded { complete, pngFailed, tgaShort };

// Where the lines of the image come from: fills `line` with the next line's bytes and returns
// whether there was one.
using LineSource = bool (*)(void* source, png_bytep line, std::size_t bytes);

bool readTgaLine(void* source, png_bytep line, std::size_t bytes) {
    return std::fread(line, 1, bytes, static_cast<std::FILE*>(source)) == bytes;
}

struct MemoryLines {
    const std::uint8_t* next;
};

bool copyMemoryLine(void* source, png_bytep line, std::size_t bytes) {
    auto* lines = static_cast<MemoryLines*>(source);
    std::memcpy(line, lines->next, bytes);
    lines->next += bytes;
    return true;
}

void onWriteMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void onFlushMemory(png_structp) {}

// Everything libpng may leave by longjmp happens in this frame, which holds no object with a
// destructor; the caller owns the files, the structures and the line buffer.
// The lines come from `source`: the TGA's (blue, green, red bytes) for 8 bits, the 16-bit
// lines (red, green, blue, big-endian as the PNG stores them) for 16.
Encoded encodeLines(png_structp png, png_infop info, LineSource source, void* lines,
                    png_rw_ptr write, png_flush_ptr flush, void* out, int width, int height,
                    int bits, png_bytep line) {
    if (setjmp(png_jmpbuf(png))) return Encoded::pngFailed;
    png_set_write_fn(png, out, write, flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bits == 8) png_set_bgr(png);  // the TGA holds blue, green, red
    const std::size_t lineBytes = static_cast<std::size_t>(width) * 3 * (bits / 8);
    for (int y = 0; y < height; ++y) {
        if (!source(lines, line, lineBytes)) return Encoded::tgaShort;
        png_write_row(png, line);
    }
    png_write_end(png, info);
    return Encoded::complete;
}

}  // namespace

bool writePngFromTga(const std::string& tgaFile, const std::string& pngFile, Console& console,
                     const std::string& deepFile) {
    auto fail = [&](const std::string& reason) {
        console.note(format("\nProblem writing pngfile to disk: %s (%s)\n", pngFile.c_str(),
                            reason.c_str()));
        return false;
    };
    // Takes errno before the message is put together.
    auto failToRead = [&](int err) {
        return fail("cannot read " + tgaFile + ": " + errorText(err));
    };

    FileHandle tga = FileHandle::openRegular(tgaFile, "rb");
    if (!tga) return failToRead(errno);
    TgaHeaderBytes header{};
    const std::size_t got = std::fread(header.data(), 1, header.size(), tga.get());
    const TgaHeader fields = parseTgaHeader(header);
    const int width = fields.width;
    const int height = fields.height;
    if (got != header.size() || width == 0 || height == 0 ||
        header != buildTgaHeader(width, height)) {
        if (std::ferror(tga.get())) return failToRead(errno);
        return fail(tgaFile + " is not a 24-bit top-first tgafile as this program writes");
    }
    // Refused before anything is created: an unfinished image must not become a PNG.
    const long long imageBytes = static_cast<long long>(width) * height * 3;
    off_t length = -1;
    if (fseeko(tga.get(), 0, SEEK_END) != 0 || (length = ftello(tga.get())) < 0 ||
        fseeko(tga.get(), static_cast<off_t>(kTgaHeaderBytes), SEEK_SET) != 0) {
        return failToRead(errno);
    }
    if (static_cast<long long>(length) - kTgaHeaderBytes < imageBytes) {
        const long long lines = tgaWholeLines(length, width);
        return fail(
            format("%s holds %lld of the %d lines of the image", tgaFile.c_str(), lines, height));
    }
    const std::string problem = pngFileProblem(tgaFile, pngFile);
    if (!problem.empty()) return fail(problem);

    // The 16-bit lines of the same image, whole, which the PNG must not replace either.
    FileHandle deep;
    if (!deepFile.empty() && sameFile(deepFile, pngFile)) {
        return fail("it is the 16-bit lines file " + deepFile + " itself");
    }
    if (!deepFile.empty()) {
        deep = FileHandle::openRegular(deepFile, "rb", false);
        if (!deep) {
            const int err = errno;
            return fail("cannot read " + deepFile + ": " + errorText(err));
        }
        std::array<std::uint8_t, DeepLines::kHeaderBytes> found{};
        off_t deepLength = -1;
        const bool read = std::fread(found.data(), 1, found.size(), deep.get()) == found.size() &&
                          fseeko(deep.get(), 0, SEEK_END) == 0 &&
                          (deepLength = ftello(deep.get())) >= 0 &&
                          fseeko(deep.get(), DeepLines::kHeaderBytes, SEEK_SET) == 0;
        if (!read || found != DeepLines::header(width, height) ||
            static_cast<long long>(deepLength) <
                static_cast<long long>(DeepLines::kHeaderBytes) + imageBytes * 2) {
            if (std::ferror(deep.get())) {
                const int err = errno;
                return fail("cannot read " + deepFile + ": " + errorText(err));
            }
            return fail(deepFile + " does not hold the whole image's 16-bit lines");
        }
    }
    const int bits = deep ? 16 : 8;

    // Hundreds of megabytes each, for a poster: what killed writes of this PNG left goes first.
    AtomicReplacement::removeLeftovers(pngFile, AtomicReplacement::Link::writeThrough);
    AtomicReplacement out(pngFile, AtomicReplacement::Link::writeThrough);
    if (!out.isOk()) return fail(out.error());

    PngFailure failure;
    PngStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
    if (structs.png != nullptr) structs.info = png_create_info_struct(structs.png);
    if (structs.info == nullptr) return fail("not enough memory for libpng");

    std::vector<png_byte> line(static_cast<std::size_t>(width) * 3 * (bits / 8));
    std::FILE* source = deep ? deep.get() : tga.get();
    const std::string& sourceName = deep ? deepFile : tgaFile;
    const Encoded encoded = encodeLines(structs.png, structs.info, readTgaLine, source, onWrite,
                                        onFlush, out.stream(), width, height, bits, line.data());
    if (encoded == Encoded::tgaShort) {
        if (std::ferror(source)) {
            const int err = errno;
            return fail("cannot read " + sourceName + ": " + errorText(err));
        }
        return fail(sourceName + " became shorter while it was read");
    }
    if (encoded == Encoded::pngFailed) {
        if (failure.err != 0) return fail(errorText(failure.err));
        return fail(std::string("libpng: ") + failure.message);
    }

    // On the disk before it takes the user's name.
    if (!out.commit()) return fail(out.error());
    return true;
}

bool encodePng(const std::vector<std::uint8_t>& lines, int width, int height, std::string& png) {
    png.clear();
    const std::size_t lineBytes = static_cast<std::size_t>(width) * 3;
    if (width < 1 || height < 1 || lines.size() != lineBytes * static_cast<std::size_t>(height)) {
        return false;
    }
    PngFailure failure;
    PngStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onError, onWarning);
    if (structs.png != nullptr) structs.info = png_create_info_struct(structs.png);
    if (structs.info == nullptr) return false;
    std::vector<png_byte> line(lineBytes);
    MemoryLines source{lines.data()};
    return encodeLines(structs.png, structs.info, copyMemoryLine, &source, onWriteMemory,
                       onFlushMemory, &png, width, height, 8, line.data()) == Encoded::complete;
}

}  // namespace zantir
