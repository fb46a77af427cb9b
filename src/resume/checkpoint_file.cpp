/*
 * Writes a sweep checkpoint to disk, reads it back and deletes it. The file is a header followed
 * by the cells, column after column, either as they are or as one zlib stream, depending on the
 * build. A save streams the columns through a cell writer that counts and hashes the bytes as
 * stored, then puts the header, which needs both results, over zeros reserved at the start. A load
 * goes the other way and from cheap to costly: the kind of file, header, length and image are
 * checked before memory is taken for cells, and the cells are handed over only once their checksum
 * agrees.
 */
#include "resume/checkpoint_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if ZANTIR_HAVE_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/console.h"
#include "platform/file_handle.h"
#include "resume/hash64.h"

namespace zantir {

namespace {

// 262144 bytes: how much compressed data passes through memory at a time, in either direction.
constexpr std::size_t kChunkBytes = std::size_t{1} << 18;

// The cells column by column as they are, into a file, their bytes added to the checksum.
class RawCellWriter {
  public:
    // Each cell takes 4 bytes in the file, so add() gets `keep` back as column.size() / 4.
    RawCellWriter(std::FILE* file, std::size_t keep, Hash64& checksum)
        : file(file), checksum(checksum), column(keep * 4) {}

    // One column's kept cells: `keep` of them.
    bool add(const float* cells) {
        storeCells(cells, column.size() / 4, column.data());
        checksum.add(column.data(), column.size());
        written += column.size();
        if (std::fwrite(column.data(), 1, column.size(), file) != column.size()) {
            // Kept at once, since later library calls may change errno before the caller asks for
            // error().
            err = errno;
            return false;
        }
        return true;
    }
    // Nothing is held back here, but the writer needs the same members as ZlibCellWriter, as
    // CellWriter may name either.
    bool finish() { return true; }
    std::uint64_t bytesWritten() const { return written; }
    int error() const { return err; }

  private:
    std::FILE* file;
    Hash64& checksum;
    std::vector<std::uint8_t> column;
    std::uint64_t written = 0;
    int err = 0;
};

// Reads `columns` columns of `keep` cells each as they are stored into `cells` and takes their
// checksum.
bool readRawCells(std::FILE* file, std::size_t columns, std::size_t keep, std::vector<float>& cells,
                  std::uint64_t& checksumOut) {
    std::vector<std::uint8_t> column(keep * 4);
    Hash64 checksum;
    // With keep 0 nothing is read, and the checksum is that of no bytes.
    for (std::size_t c = 0; keep > 0 && c < columns; ++c) {
        if (std::fread(column.data(), 1, column.size(), file) != column.size()) return false;
        checksum.add(column.data(), column.size());
        // Column c starts at cell c * keep: with keep 3, column 2 fills cells 6 to 8. `cells` must
        // already have room for columns * keep.
        loadCells(column.data(), keep, cells.data() + c * keep);
    }
    checksumOut = checksum.value();
    return true;
}

#if ZANTIR_HAVE_ZLIB
// Fast: the write runs beside rendering.
constexpr int kCompressionLevel = 1;

// The cells compressed column by column as one zlib stream into a file, its bytes added to the
// checksum.
class ZlibCellWriter {
  public:
    ZlibCellWriter(std::FILE* file, std::size_t keep, Hash64& checksum)
        : file(file), checksum(checksum), column(keep * 4), out(kChunkBytes) {
        // A failure here cannot be returned, so it is remembered: the first add(), or finish()
        // when there are no columns, returns false and error() gives ENOMEM.
        ok = deflateInit(&stream, kCompressionLevel) == Z_OK;
        if (!ok) err = ENOMEM;
    }
    ~ZlibCellWriter() { deflateEnd(&stream); }
    // A copy would share zlib's internal state, and both destructors would end it.
    ZlibCellWriter(const ZlibCellWriter&) = delete;
    ZlibCellWriter& operator=(const ZlibCellWriter&) = delete;

    // One column's kept cells: `keep` of them.
    bool add(const float* cells) {
        if (!ok) return false;
        storeCells(cells, column.size() / 4, column.data());
        stream.next_in = column.data();
        stream.avail_in = static_cast<uInt>(column.size());
        // Returns with all input consumed unless a write failed, so the next call may overwrite
        // `column`. Much of the output may still be inside zlib until finish().
        pump(Z_NO_FLUSH);
        return ok;
    }
    bool finish() {
        if (ok) pump(Z_FINISH);
        return ok;
    }
    std::uint64_t bytesWritten() const { return written; }
    int error() const { return err; }

  private:
    // Runs deflate until it has no more to give for this flush mode. A full output buffer means
    // more may be waiting: 600000 bytes go out as 262144, 262144 and 75712, and the room left in
    // the third pass ends the loop. With Z_FINISH only Z_STREAM_END will do, because the stream's
    // trailer must be out too.
    void pump(int flush) {
        int status = Z_OK;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = deflate(&stream, flush);
            const std::size_t have = out.size() - stream.avail_out;
            // The checksum is of the compressed bytes, so a load can hash what it reads without
            // relying on the decompression.
            checksum.add(out.data(), have);
            written += have;
            if (have > 0 && std::fwrite(out.data(), 1, have, file) != have) {
                err = errno;
                ok = false;
                return;
            }
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    std::FILE* file;
    Hash64& checksum;
    // Zeroed, because null allocator fields make zlib use its own allocation; deflateInit reads
    // them.
    z_stream stream{};
    std::vector<std::uint8_t> column;
    std::vector<std::uint8_t> out;
    std::uint64_t written = 0;
    bool ok = true;
    int err = 0;
};

// Reads the `stored` zlib-compressed bytes of `columns` columns of `keep` cells each into `cells`,
// column after column, and takes their checksum; false when they do not come out as exactly
// those cells.
bool readZlibCells(std::FILE* file, std::uint64_t stored, std::size_t columns, std::size_t keep,
                   std::vector<float>& cells, std::uint64_t& checksumOut) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    // Frees zlib's state on each of the returns below.
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    std::vector<std::uint8_t> in(kChunkBytes);
    Hash64 checksum;
    // Reads the next piece of input, never beyond the stored bytes: 300000 of them come as 262144
    // and then 37856. `stored` counts down to what is still unread.
    auto refill = [&] {
        if (stored == 0) return false;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(stored, in.size()));
        if (std::fread(in.data(), 1, n, file) != n) return false;
        checksum.add(in.data(), n);
        stored -= n;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(n);
        return true;
    };
    bool ended = false;
    // Inflates until `size` bytes are at `out`; with `endsHere`, until the stream ends with
    // nothing more.
    auto inflateInto = [&](std::uint8_t* out, std::size_t size, bool endsHere) {
        // After the end of the stream another column cannot be filled, but the final check for the
        // end is already met.
        if (ended) return endsHere;
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(size);
        while (true) {
            const int status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended = true;
                // At the end of the stream a column must be exactly full, while the final check
                // must have received no byte at all.
                return endsHere ? stream.avail_out == size : stream.avail_out == 0;
            }
            if (status == Z_BUF_ERROR) {  // no progress: it needs more input
                // The very first call comes through here too, as no input has been read yet. False
                // when the stored bytes run out before the stream ends.
                if (stream.avail_in == 0 && refill()) continue;
                return false;
            }
            if (status != Z_OK) return false;
            // Input left over stays in `stream`, where the next column goes on from it.
            if (!endsHere && stream.avail_out == 0) return true;
            if (endsHere && stream.avail_out != size) return false;  // more than promised
        }
    };
    if (keep > 0) {
        std::vector<std::uint8_t> column(keep * 4);
        for (std::size_t c = 0; c < columns; ++c) {
            if (!inflateInto(column.data(), column.size(), false)) return false;
            loadCells(column.data(), keep, cells.data() + c * keep);
        }
    }
    // One byte of room is enough to notice a stream that holds more than the cells. The call is
    // also needed after a full last column, because the stream's trailer may not have been read by
    // then.
    std::uint8_t beyond = 0;
    if (!inflateInto(&beyond, 1, true)) return false;
    checksumOut = checksum.value();
    // Stored bytes after the end of the stream, read or unread, make the data wrong as well.
    return stored == 0 && stream.avail_in == 0;
}

using CellWriter = ZlibCellWriter;
// Recorded in the header, from which a load picks its reader, so it must change together with
// CellWriter.
constexpr std::uint32_t kWrittenCompression = kCellsZlib;
#else
using CellWriter = RawCellWriter;
constexpr std::uint32_t kWrittenCompression = kCellsRaw;
#endif

// Writes header and cells to a temporary file that takes the name `path` only at commit(). The
// cells must divide evenly among the columns: 12 cells at width 4 are 3 per column.
bool writeCheckpointFile(const std::string& path, const CheckpointHeader& header,
                         const KeptColumn& cells, std::string& error) {
    // A link planted at the checkpoint's name is replaced, never written through.
    AtomicReplacement file(path, AtomicReplacement::Link::replace);
    if (!file.isOk()) {
        error = file.error();
        return false;
    }
    auto failed = [&](int err) {
        error = errorText(err);
        return false;
    };
    // The header goes in last, once the checksum of the cells is known.
    const std::vector<std::uint8_t> placeholder(header.headerBytes(), 0);
    // Holds the place of the header, so the encoded one must have exactly this length or it would
    // not meet the first cell byte.
    if (std::fwrite(placeholder.data(), 1, placeholder.size(), file.stream()) !=
        placeholder.size()) {
        return failed(errno);
    }
    Hash64 checksum;
    const std::size_t columns = static_cast<std::size_t>(header.gridWidth);
    const std::size_t keep = header.cellCount == 0 ? 0 : header.cellCount / columns;
    // The compression and stored size come from this write, whatever the caller's header says of
    // them.
    CheckpointHeader stored = header;
    stored.compression = kWrittenCompression;
    try {
        CellWriter writer(file.stream(), keep, checksum);
        std::vector<float> scratch(keep);
        for (std::size_t c = 0; keep > 0 && c < columns; ++c) {
            if (!writer.add(cells(c, scratch.data()))) return failed(writer.error());
        }
        // Must come before bytesWritten(): a zlib stream gives out its last bytes only here.
        if (!writer.finish()) return failed(writer.error());
        stored.storedBytes = writer.bytesWritten();
    } catch (const std::bad_alloc&) {
        return failed(ENOMEM);
    }
    const std::vector<std::uint8_t> bytes = encodeCheckpointHeader(stored, checksum.value());
    // Back to the start, over the zeros. Until commit() below, each failure leaves an earlier
    // checkpoint in place.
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

std::string sweepCheckpointPath(const std::string& outputFile) {
    return outputFile + ".sweep";
}

bool saveSweepCheckpoint(const std::string& path, const SweepCheckpoint& checkpoint,
                         std::string& error) {
    const CheckpointHeader& h = checkpoint.header;
    // The width is tested first, so neither the remainder here nor the division below can be by
    // zero. Together the tests keep each column inside `cells`; 12 cells at width 5, for instance,
    // are refused.
    if (h.gridWidth < 1 || checkpoint.cells.size() != h.cellCount ||
        h.cellCount % static_cast<std::uint64_t>(h.gridWidth) != 0) {
        error = "its cells do not match its header";
        return false;
    }
    const std::size_t keep = static_cast<std::size_t>(h.cellCount / h.gridWidth);
    const float* cells = checkpoint.cells.data();
    // The cells are in memory already, so the scratch room is ignored and a pointer to the column
    // is returned.
    return writeCheckpointFile(
        path, h, [&](std::size_t c, float*) { return cells + c * keep; }, error);
}

// Does not compare the header with the cells: the caller answers for a width of at least 1 that
// divides cellCount, and for `column` giving that many cells.
bool saveSweepCheckpoint(const std::string& path, const CheckpointHeader& header,
                         const KeptColumn& column, std::string& error) {
    return writeCheckpointFile(path, header, column, error);
}

CheckpointLoad loadSweepCheckpoint(const std::string& path, std::optional<CheckpointImage> image) {
    CheckpointLoad result;
    auto damaged = [&](std::string problem) {
        result.status = CheckpointLoad::Status::damaged;
        result.problem = std::move(problem);
        return result;
    };

    // Neither a link nor a FIFO planted at the name is followed or waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The status is still `missing`, its initial value: no checkpoint is not an error.
        if (errno == ENOENT) return result;
        if (errno == ELOOP) return damaged("it is a symbolic link");
        return damaged("it cannot be read (" + errorText(errno) + ")");
    }
    FileHandle file(::fdopen(fd, "rb"));
    if (!file) {
        // Taken before close(), which may change errno. The descriptor is closed by hand because
        // no stream took it over.
        const std::string reason = errorText(errno);
        ::close(fd);
        return damaged("it cannot be read (" + reason + ")");
    }
    struct stat info {};
    // Asks about the open descriptor rather than the path, so the answer is about the very file
    // being read, even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0) return damaged("it cannot be read (" + errorText(errno) + ")");
    if (!S_ISREG(info.st_mode)) return damaged("it is not a regular file");
    const long long length = info.st_size;

    std::vector<std::uint8_t> head(kCheckpointFixedBytes);
    std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    if (std::ferror(file.get())) return damaged("it cannot be read (" + errorText(errno) + ")");
    DecodedHeader decoded = decodeCheckpointHeader(head.data(), got);
    // A second try only when the fixed part came in whole and announces a longer header; a shorter
    // file keeps the first verdict.
    if (!decoded.ok && got == head.size() && decoded.headerBytes > head.size()) {
        // The keyword entries follow the fixed part.
        head.resize(decoded.headerBytes);
        got += std::fread(head.data() + got, 1, head.size() - got, file.get());
        decoded = decodeCheckpointHeader(head.data(), got);
    }
    if (!decoded.ok) return damaged(decoded.problem);
    const CheckpointHeader& header = decoded.header;

    // A file of 1000 bytes with a 200-byte header has 800 of data: truncated if the header
    // promises 900, 100 too many if it promises 700.
    const long long dataBytes = length - static_cast<long long>(decoded.headerBytes);
    const long long expected = static_cast<long long>(header.storedBytes);
    if (dataBytes < expected) return damaged("it is truncated");
    if (dataBytes > expected) {
        return damaged(format("it has %lld bytes beyond its data", dataBytes - expected));
    }

    if (image &&
        (header.imageWidth != image->imageWidth || header.imageHeight != image->imageHeight ||
         header.antialias != image->antialias)) {
        // The status is ok although the cells' checksum has not been looked at; cellsRead stays
        // false to tell the caller so.
        result.status = CheckpointLoad::Status::ok;
        result.checkpoint.header = header;
        return result;
    }

    std::vector<float> cells;
    try {
        cells.resize(static_cast<std::size_t>(header.cellCount));
    } catch (const std::bad_alloc&) {
        return damaged("its cells do not fit in memory");
    }
    std::uint64_t checksum = 0;
    const std::size_t columns = static_cast<std::size_t>(header.gridWidth);
    const std::size_t keep = cells.size() / columns;
    bool whole = false;
    if (header.compression == kCellsRaw) {
        whole = readRawCells(file.get(), columns, keep, cells, checksum);
    } else {
#if ZANTIR_HAVE_ZLIB
        whole = readZlibCells(file.get(), header.storedBytes, columns, keep, cells, checksum);
#else
        return damaged("its cells are compressed with zlib, which this build cannot read");
#endif
    }
    // Comes before the checksum test, since a failed read also leaves the cells incomplete and
    // would be reported as damaged data.
    if (std::ferror(file.get())) return damaged("it cannot be read (" + errorText(errno) + ")");
    // The checksum first: it tells damage from a stream this program did not write.
    if (checksum != decoded.dataChecksum || !whole) return damaged("its data is damaged");

    result.status = CheckpointLoad::Status::ok;
    result.checkpoint.header = header;
    // Handed over only now, so a damaged result never carries cells.
    result.checkpoint.cells = std::move(cells);
    result.cellsRead = true;
    return result;
}

bool removeSweepCheckpoint(const std::string& path, std::string& error) {
    // A temporary file left by a kill in the middle of a write goes too.
    AtomicReplacement::removeLeftovers(path, AtomicReplacement::Link::replace);
    // errno is looked at only when remove() failed; a file already gone is the wanted outcome.
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
    error = errorText(errno);
    return false;
}

}  // namespace zantir
