#include "resume/checkpoint_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr std::size_t kChunkCells = std::size_t{1} << 16;

// Streams `count` cells as stored, adding them to the checksum.
bool writeCells(std::FILE* f, const float* cells, std::size_t count, Hash64& checksum,
                std::vector<std::uint8_t>& buffer) {
    while (count > 0) {
        const std::size_t n = std::min(count, kChunkCells);
        storeCells(cells, n, buffer.data());
        checksum.add(buffer.data(), n * 4);
        if (std::fwrite(buffer.data(), 1, n * 4, f) != n * 4) return false;
        cells += n;
        count -= n;
    }
    return true;
}

// Column c's kept cells are the `cellCount / gridWidth` floats at cells + c * stride.
bool writeCheckpointFile(const std::string& path, const CheckpointHeader& header,
                         const float* cells, std::size_t stride, std::string& error) {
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
    if (std::fwrite(placeholder.data(), 1, placeholder.size(), file.stream()) !=
        placeholder.size()) {
        return failed(errno);
    }
    Hash64 checksum;
    const std::size_t columns = static_cast<std::size_t>(header.gridWidth);
    const std::size_t keep = header.cellCount == 0 ? 0 : header.cellCount / columns;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(std::min(keep, kChunkCells) * 4);
    } catch (const std::bad_alloc&) {
        return failed(ENOMEM);
    }
    for (std::size_t c = 0; keep > 0 && c < columns; ++c) {
        if (!writeCells(file.stream(), cells + c * stride, keep, checksum, buffer)) {
            return failed(errno);
        }
    }
    const std::vector<std::uint8_t> bytes = encodeCheckpointHeader(header, checksum.value());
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
    if (h.gridWidth < 1 || checkpoint.cells.size() != h.cellCount ||
        h.cellCount % static_cast<std::uint64_t>(h.gridWidth) != 0) {
        error = "its cells do not match its header";
        return false;
    }
    return writeCheckpointFile(path, h, checkpoint.cells.data(),
                               static_cast<std::size_t>(h.cellCount / h.gridWidth), error);
}

bool saveSweepCheckpoint(const std::string& path, const CheckpointHeader& header, const float* band,
                         std::size_t bandRows, std::size_t firstKept, std::string& error) {
    if (header.cellCount == 0) return writeCheckpointFile(path, header, nullptr, 0, error);
    return writeCheckpointFile(path, header, band + firstKept, bandRows, error);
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
        if (errno == ENOENT) return result;
        if (errno == ELOOP) return damaged("it is a symbolic link");
        return damaged("it cannot be read (" + errorText(errno) + ")");
    }
    FileHandle file(::fdopen(fd, "rb"));
    if (!file) {
        const std::string reason = errorText(errno);
        ::close(fd);
        return damaged("it cannot be read (" + reason + ")");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return damaged("it cannot be read (" + errorText(errno) + ")");
    if (!S_ISREG(info.st_mode)) return damaged("it is not a regular file");
    const long long length = info.st_size;

    std::vector<std::uint8_t> head(kCheckpointFixedBytes);
    std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    if (std::ferror(file.get())) return damaged("it cannot be read (" + errorText(errno) + ")");
    DecodedHeader decoded = decodeCheckpointHeader(head.data(), got);
    if (!decoded.ok && got == head.size() && decoded.headerBytes > head.size()) {
        // The keyword entries follow the fixed part.
        head.resize(decoded.headerBytes);
        got += std::fread(head.data() + got, 1, head.size() - got, file.get());
        decoded = decodeCheckpointHeader(head.data(), got);
    }
    if (!decoded.ok) return damaged(decoded.problem);
    const CheckpointHeader& header = decoded.header;

    const long long dataBytes = length - static_cast<long long>(decoded.headerBytes);
    const long long expected = static_cast<long long>(header.cellCount) * 4;
    if (dataBytes < expected) return damaged("it is truncated");
    if (dataBytes > expected) {
        return damaged(format("it has %lld bytes beyond its data", dataBytes - expected));
    }

    std::vector<float> cells;
    std::vector<std::uint8_t> bytes;
    try {
        cells.resize(static_cast<std::size_t>(header.cellCount));
        bytes.resize(std::min<std::size_t>(cells.size(), kChunkCells) * 4);
    } catch (const std::bad_alloc&) {
        return damaged("its cells do not fit in memory");
    }
    // The checksum was taken over the cells as stored.
    Hash64 checksum;
    for (std::size_t at = 0; at < cells.size();) {
        const std::size_t n = std::min(cells.size() - at, kChunkCells);
        if (std::fread(bytes.data(), 1, n * 4, file.get()) != n * 4) {
            return damaged("it is truncated");
        }
        checksum.add(bytes.data(), n * 4);
        loadCells(bytes.data(), n, cells.data() + at);
        at += n;
    }
    if (checksum.value() != decoded.dataChecksum) return damaged("its data is damaged");

    result.status = CheckpointLoad::Status::ok;
    result.checkpoint.header = header;
    result.checkpoint.cells = std::move(cells);
    return result;
}

bool removeSweepCheckpoint(const std::string& path, std::string& error) {
    // A temporary file left by a kill in the middle of a write goes too.
    AtomicReplacement::removeLeftovers(path, AtomicReplacement::Link::replace);
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
    error = errorText(errno);
    return false;
}

}  // namespace zantir
