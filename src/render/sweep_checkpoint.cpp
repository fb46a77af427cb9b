/*
 * Stores the part of a sweep band that later rows still need, and reads it back into a band of the
 * same shape. Saving goes from describeSweep, which measures how many rows per column are worth
 * keeping, through a shared writer that puts the cells down first and the finished header last.
 * Loading runs the other way, checking magic, version, header and length before cells are
 * allocated, and the cells' checksum before they are handed out. Both directions share the fixed
 * byte offsets of encode and decode, so a change to either, or to what is hashed, must be made on
 * both sides and calls for a new version number.
 */
#include "render/sweep_checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "platform/file_handle.h"
#include "render/hash64.h"

namespace zantir {

namespace {

// Eight separate characters with no terminating zero, so sizeof gives exactly the 8 bytes that are
// written and compared.
constexpr char kMagic[8] = {'Z', 'A', 'N', 'T', 'S', 'W', 'E', 'P'};
// 88 - 8 = 80: the header's last 8 bytes hold its own checksum, which covers bytes 0 to 79.
constexpr int kChecksumOffset = kCheckpointHeaderBytes - 8;

using HeaderBytes = std::array<unsigned char, kCheckpointHeaderBytes>;

// Writes the lowest byte first by shifting, so the result does not depend on the machine's byte
// order: 0x01020304 is stored as 04 03 02 01.
void put32(HeaderBytes& b, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(HeaderBytes& b, int at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const HeaderBytes& b, int at) {
    std::uint32_t v = 0;
    // Each byte is widened before the shift; as a plain int, a byte of 0x80 or more shifted by 24
    // would land in the sign bit.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}
std::uint64_t get64(const HeaderBytes& b, int at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}
// Brings negative numbers back as they were, 0xFFFFFFFF as -1, so that consistent can reject them
// by range.
int getInt(const HeaderBytes& b, int at) {
    return static_cast<std::int32_t>(get32(b, at));
}

// Leaves out the checksum's own slot, so the value is the same when encode computes it before
// filling that slot and when the loader recomputes it afterwards.
std::uint64_t headerChecksum(const HeaderBytes& b) {
    Hash64 h;
    h.add(b.data(), kChecksumOffset);
    return h.value();
}

// Layout: magic, version, the image and grid, the band, the line, the initial depth, the
// fingerprint, the prefix hash, the cell count, the data checksum, the header checksum.
HeaderBytes encode(const CheckpointHeader& h, std::uint64_t dataChecksum) {
    // Zeroed first, so no byte under the checksum is left undefined.
    HeaderBytes b{};
    std::memcpy(b.data(), kMagic, sizeof kMagic);
    put32(b, 8, kCheckpointVersion);
    put32(b, 12, static_cast<std::uint32_t>(h.imageWidth));
    put32(b, 16, static_cast<std::uint32_t>(h.imageHeight));
    put32(b, 20, static_cast<std::uint32_t>(h.antialias));
    put32(b, 24, static_cast<std::uint32_t>(h.gridWidth));
    put32(b, 28, static_cast<std::uint32_t>(h.gridHeight));
    put32(b, 32, static_cast<std::uint32_t>(h.bandFirstRow));
    put32(b, 36, static_cast<std::uint32_t>(h.bandRowCount));
    put32(b, 40, static_cast<std::uint32_t>(h.line));
    // The depth travels as its bit pattern, because restoreSweep later compares it with the
    // sweep's for exact equality.
    put32(b, 44, std::bit_cast<std::uint32_t>(h.initialDepth));
    put64(b, 48, h.fingerprint);
    put64(b, 56, h.prefixHash);
    put64(b, 64, h.cellCount);
    put64(b, 72, dataChecksum);
    // Must stay the last write: it hashes the 80 bytes before it, and a field set afterwards would
    // make the header read as damaged.
    put64(b, kChecksumOffset, headerChecksum(b));
    return b;
}

// Takes the fields only. Magic, version and both checksums are not part of CheckpointHeader, so
// the loader reads those from the bytes itself.
CheckpointHeader decode(const HeaderBytes& b) {
    CheckpointHeader h;
    h.imageWidth = getInt(b, 12);
    h.imageHeight = getInt(b, 16);
    h.antialias = getInt(b, 20);
    h.gridWidth = getInt(b, 24);
    h.gridHeight = getInt(b, 28);
    h.bandFirstRow = getInt(b, 32);
    h.bandRowCount = getInt(b, 36);
    h.line = getInt(b, 40);
    h.initialDepth = std::bit_cast<float>(get32(b, 44));
    h.fingerprint = get64(b, 48);
    h.prefixHash = get64(b, 56);
    h.cellCount = get64(b, 64);
    return h;
}

// A header whose checksum holds but whose numbers cannot describe a band: written by something
// else, or made on purpose.
bool consistent(const CheckpointHeader& h) {
    // With at most 64 rays per pixel side, a grid side is at most 32767 * 64 = 2097088, so the
    // products here and in lineRow() fit an int.
    constexpr long long kMaxSide = 32767;
    if (h.imageWidth < 1 || h.imageWidth > kMaxSide || h.imageHeight < 1 ||
        h.imageHeight > kMaxSide || h.antialias < 1 || h.antialias > 64) {
        return false;
    }
    // The grid must follow from the image: width 100 with antialias 3 allows only gridWidth 300.
    // This also makes gridWidth at least 1, which the remainder below and later divisions by it
    // rely on.
    if (static_cast<long long>(h.gridWidth) != static_cast<long long>(h.imageWidth) * h.antialias ||
        static_cast<long long>(h.gridHeight) !=
            static_cast<long long>(h.imageHeight) * h.antialias) {
        return false;
    }
    if (h.line < 0 || h.line >= h.imageHeight) return false;
    if (h.bandRowCount < 1 || h.bandRowCount > h.gridHeight) return false;
    // A band starting below the line would make the line's index within the band negative, and
    // restoreSweep uses that index as an unsigned offset. The range checks on line and antialias
    // come first, so lineRow() cannot overflow here.
    if (h.bandFirstRow < 0 || h.bandFirstRow > h.lineRow()) return false;
    // Whole rows only, and no more than the band has from the line on, so the copy in restoreSweep
    // stays inside each column. For a line beyond the band tailCells() is 0, and so must the count
    // be.
    return h.cellCount % static_cast<std::uint64_t>(h.gridWidth) == 0 &&
           h.cellCount <= h.tailCells();
}

// Streams floats as little-endian words.
bool writeFloats(std::FILE* f, const float* values, std::size_t count, Hash64& checksum) {
    // The in-memory bytes already are the file's bytes here, so a whole run is hashed and written
    // at once. The loader hashes all cells in one call while the writer goes column by column, so
    // Hash64 must give the same value however the bytes are split between calls.
    if constexpr (std::endian::native == std::endian::little) {
        checksum.add(values, count * sizeof(float));
        return std::fwrite(values, sizeof(float), count, f) == count;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t v = std::bit_cast<std::uint32_t>(values[i]);
            unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 24)};
            checksum.add(b, 4);
            if (std::fwrite(b, 1, 4, f) != 4) return false;
        }
        return true;
    }
}

// Column c's kept cells are the `cellCount / gridWidth` floats at cells + c * stride.
bool writeCheckpointFile(const std::string& path, const CheckpointHeader& header,
                         const float* cells, std::size_t stride, std::string& error) {
    AtomicReplacement file(path);
    auto failed = [&](int err) {
        error = errorText(err);
        return false;
    };
    if (!file.isOk()) {
        error = file.error();
        return false;
    }

    // The header goes in last, once the checksum of the cells is known.
    HeaderBytes placeholder{};
    // Reserves the 88 bytes so that the cells land behind them.
    if (std::fwrite(placeholder.data(), 1, placeholder.size(), file.stream()) !=
        placeholder.size()) {
        return failed(errno);
    }
    Hash64 checksum;
    const std::size_t columns = static_cast<std::size_t>(header.gridWidth);
    // A count of zero skips the division, and the loop below then never touches `cells`, which may
    // be null in that case.
    const std::size_t keep = header.cellCount == 0 ? 0 : header.cellCount / columns;
    for (std::size_t c = 0; keep > 0 && c < columns; ++c) {
        // An early return leaves the replacement uncommitted.
        if (!writeFloats(file.stream(), cells + c * stride, keep, checksum)) return failed(errno);
    }
    const HeaderBytes bytes = encode(header, checksum.value());
    if (std::fseek(file.stream(), 0, SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
        return failed(errno);
    }
    if (!file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

}  // namespace

std::uint64_t CheckpointHeader::tailCells() const {
    const long long bandEnd = static_cast<long long>(bandFirstRow) + bandRowCount;
    const long long rows = bandEnd - lineRow();
    if (rows <= 0) return 0;
    return static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(gridWidth);
}

std::string sweepCheckpointPath(const std::string& outputFile) {
    return outputFile + ".sweep";
}

CheckpointHeader describeSweep(const CheckpointHeader& identity, const SweepBuffer& sweep) {
    CheckpointHeader header = identity;
    header.gridWidth = sweep.width;
    header.gridHeight = sweep.height;
    header.bandFirstRow = sweep.bandFirstRow();
    header.bandRowCount = sweep.bandRowCount();
    header.initialDepth = sweep.initialDepth;
    header.cellCount = 0;
    // The line lies beyond the band, so there is nothing to scan; returning here also keeps
    // `first` below rowCount.
    if (header.tailCells() == 0) return header;

    // Carves reach a limited way below the line: the rows beneath the deepest one that any
    // column's carves reached still hold the initial depth and are not stored.
    const std::vector<float>& cells = sweep.bandCells();
    const std::size_t rowCount = static_cast<std::size_t>(header.bandRowCount);
    const std::size_t first = static_cast<std::size_t>(header.lineRow() - header.bandFirstRow);
    std::size_t end = first;  // one past the deepest touched row
    for (std::size_t c = 0; c < static_cast<std::size_t>(header.gridWidth); ++c) {
        const float* column = cells.data() + c * rowCount;
        // `end` carries over from column to column, so each scan stops at the deepest row found so
        // far. With 50 band rows and first = 20, a touched row 27 in column 0 sets end to 28, and
        // column 1 is only searched from row 49 down to 28.
        for (std::size_t k = rowCount; k > end; --k) {
            // Exact comparison is enough: restoreSweep fills the rows left out with this very
            // value.
            if (column[k - 1] != header.initialDepth) {
                end = k;
                break;
            }
        }
    }
    // Every column keeps the same number of rows, even those carved less deeply: end 28 and first
    // 20 give 8 rows, or 2400 cells at gridWidth 300. If nothing was touched, end equals first and
    // the count is 0.
    header.cellCount = static_cast<std::uint64_t>(end - first) * header.gridWidth;
    return header;
}

SweepCheckpoint captureSweep(const CheckpointHeader& identity, const SweepBuffer& sweep) {
    SweepCheckpoint checkpoint;
    checkpoint.header = describeSweep(identity, sweep);
    const CheckpointHeader& h = checkpoint.header;
    if (h.cellCount == 0) return checkpoint;
    const std::size_t rowCount = static_cast<std::size_t>(h.bandRowCount);
    const std::size_t first = static_cast<std::size_t>(h.lineRow() - h.bandFirstRow);
    const std::size_t keep = static_cast<std::size_t>(h.cellCount / h.gridWidth);
    const float* band = sweep.bandCells().data();
    // Appended column by column: the copy is the only pass over the new cells.
    checkpoint.cells.reserve(static_cast<std::size_t>(h.cellCount));
    for (std::size_t c = 0; c < static_cast<std::size_t>(h.gridWidth); ++c) {
        const float* column = band + c * rowCount + first;
        checkpoint.cells.insert(checkpoint.cells.end(), column, column + keep);
    }
    return checkpoint;
}

bool saveSweepCheckpoint(const std::string& path, const SweepCheckpoint& checkpoint,
                         std::string& error) {
    const CheckpointHeader& h = checkpoint.header;
    // The width is checked first because it is a divisor below; the size check keeps the writer
    // from reading past the vector.
    if (h.gridWidth < 1 || checkpoint.cells.size() != h.cellCount ||
        h.cellCount % static_cast<std::uint64_t>(h.gridWidth) != 0) {
        error = "its cells do not match its header";
        return false;
    }
    // The cells are packed, so the stride from one column to the next is just the rows kept.
    return writeCheckpointFile(path, h, checkpoint.cells.data(),
                               static_cast<std::size_t>(h.cellCount / h.gridWidth), error);
}

// The sweep must not have changed since describeSweep made the header: deeper carves made in
// between would lie outside cellCount and be lost.
bool saveSweepCheckpoint(const std::string& path, const CheckpointHeader& header,
                         const SweepBuffer& sweep, std::string& error) {
    if (header.cellCount == 0) return writeCheckpointFile(path, header, nullptr, 0, error);
    const std::size_t first = static_cast<std::size_t>(header.lineRow() - header.bandFirstRow);
    // Columns in the band are bandRowCount() floats apart, so that is the stride, and adding
    // `first` skips the rows above the line in each of them.
    return writeCheckpointFile(path, header, sweep.bandCells().data() + first,
                               static_cast<std::size_t>(sweep.bandRowCount()), error);
}

CheckpointLoad loadSweepCheckpoint(const std::string& path) {
    CheckpointLoad result;
    auto damaged = [&](std::string problem) {
        result.status = CheckpointLoad::Status::damaged;
        result.problem = std::move(problem);
        return result;
    };

    // Neither a link nor a FIFO planted at the name is followed or waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // No file is the ordinary case of nothing to resume: the status stays `missing`, its
        // default, with no problem text.
        if (errno == ENOENT) return result;
        // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link.
        if (errno == ELOOP) return damaged("it is a symbolic link");
        return damaged("it cannot be read (" + errorText(errno) + ")");
    }
    FileHandle file(::fdopen(fd, "rb"));
    if (!file) {
        // The reason is taken before close, which may overwrite errno. The descriptor is closed by
        // hand because a failed fdopen does not take it over.
        const std::string reason = errorText(errno);
        ::close(fd);
        return damaged("it cannot be read (" + reason + ")");
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the answer concerns the very file being
    // read even if the name is replaced meanwhile.
    if (::fstat(::fileno(file.get()), &info) != 0) {
        return damaged("it cannot be read (" + errorText(errno) + ")");
    }
    // Needed before the size is used, as st_size gives a content length only for regular files
    // here; a FIFO or directory can get through the open.
    if (!S_ISREG(info.st_mode)) return damaged("it is not a regular file");
    const long long length = info.st_size;

    HeaderBytes bytes{};
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) return damaged("it cannot be read (" + errorText(errno) + ")");
    // Tested before the length, so a short file of another kind is called foreign rather than
    // truncated. With fewer than 8 bytes the magic cannot be judged, and the next check reports
    // truncation.
    if (got >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return damaged("it is not a sweep checkpoint");
    }
    if (got < bytes.size()) return damaged("it is truncated");
    const std::uint32_t version = get32(bytes, 8);
    // Comes before the header checksum, since another version might place its checksum elsewhere
    // and would then be reported as damaged.
    if (version != kCheckpointVersion) {
        return damaged(format("it has format version %u, this program reads version %u", version,
                              kCheckpointVersion));
    }
    if (get64(bytes, kChecksumOffset) != headerChecksum(bytes)) {
        return damaged("its header is damaged");
    }
    const CheckpointHeader header = decode(bytes);
    if (!consistent(header)) return damaged("its header describes no sweep band");

    // The length must match exactly, and this is settled before allocating, so a header cannot ask
    // for more memory than the file has data. consistent bounds cellCount, so the multiplication
    // by 4 cannot overflow.
    const long long dataBytes = length - kCheckpointHeaderBytes;
    const long long expected = static_cast<long long>(header.cellCount) * 4;
    if (dataBytes < expected) return damaged("it is truncated");
    if (dataBytes > expected) {
        return damaged(format("it has %lld bytes beyond its data", dataBytes - expected));
    }

    std::vector<float> cells;
    try {
        cells.resize(static_cast<std::size_t>(header.cellCount));
    } catch (const std::bad_alloc&) {
        return damaged("its cells do not fit in memory");
    }
    // Can still fall short if the file shrinks after fstat. With no cells both sides are 0 and the
    // check passes.
    if (std::fread(cells.data(), sizeof(float), cells.size(), file.get()) != cells.size()) {
        return damaged("it is truncated");
    }
    if constexpr (std::endian::native == std::endian::big) {
        for (float& v : cells) {
            std::uint32_t w = std::bit_cast<std::uint32_t>(v);
            // Reverses the four bytes: 1.0f is stored as 00 00 80 3F, read here as 0x0000803F, and
            // becomes 0x3F800000.
            w = (w >> 24) | ((w >> 8) & 0xff00) | ((w << 8) & 0xff0000) | (w << 24);
            v = std::bit_cast<float>(w);
        }
    }
    // The checksum was taken over the little-endian words as stored.
    Hash64 checksum;
    if constexpr (std::endian::native == std::endian::little) {
        checksum.add(cells.data(), cells.size() * sizeof(float));
    } else {
        for (float v : cells) {
            std::uint32_t w = std::bit_cast<std::uint32_t>(v);
            unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                  static_cast<unsigned char>(w >> 16),
                                  static_cast<unsigned char>(w >> 24)};
            checksum.add(b, 4);
        }
    }
    // The expected value at offset 72 is itself covered by the header checksum already verified.
    if (checksum.value() != get64(bytes, 72)) return damaged("its data is damaged");

    result.status = CheckpointLoad::Status::ok;
    result.checkpoint.header = header;
    result.checkpoint.cells = std::move(cells);
    return result;
}

bool restoreSweep(const SweepCheckpoint& checkpoint, SweepBuffer& sweep) {
    const CheckpointHeader& h = checkpoint.header;
    // Everything is compared before the sweep is touched. Only shape and initial depth are judged
    // here, not the fingerprint or prefix hash.
    if (h.gridWidth != sweep.width || h.gridHeight != sweep.height ||
        h.bandRowCount != sweep.bandRowCount() || h.initialDepth != sweep.initialDepth ||
        checkpoint.cells.size() != h.cellCount) {
        return false;
    }
    const std::size_t rowCount = static_cast<std::size_t>(h.bandRowCount);
    // A full band is built first, so the rows above the line and those below the kept ones hold
    // the initial depth.
    std::vector<float> band(static_cast<std::size_t>(h.gridWidth) * rowCount, h.initialDepth);
    if (h.cellCount > 0) {
        const std::size_t first = static_cast<std::size_t>(h.lineRow() - h.bandFirstRow);
        const std::size_t keep = static_cast<std::size_t>(h.cellCount / h.gridWidth);
        for (std::size_t c = 0; c < static_cast<std::size_t>(h.gridWidth); ++c) {
            // Spreads packed columns back to band spacing: with 50 band rows, first = 20 and keep
            // = 8, column 2 goes from cell 16 to band index 120.
            std::memcpy(band.data() + c * rowCount + first, checkpoint.cells.data() + c * keep,
                        keep * sizeof(float));
        }
    }
    return sweep.restoreBand(h.bandFirstRow, band);
}

bool removeSweepCheckpoint(const std::string& path, std::string& error) {
    // A temporary file left by a kill in the middle of a write goes too.
    AtomicReplacement::removeLeftovers(path);
    // ENOENT counts as success, so removing twice does no harm; `error` is written only on a real
    // failure.
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
    error = errorText(errno);
    return false;
}

}  // namespace zantir
