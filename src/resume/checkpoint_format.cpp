/*
 * Turns a checkpoint header into bytes and back, and splits cells into byte planes and rejoins
 * them, all in memory. Encoding fills a zeroed buffer from the field table, adds the keyword
 * entries, and computes the header checksum last because it covers everything else. Decoding runs
 * its tests in a fixed order, so that no count or offset is used before the bytes behind it are
 * known to be there. The cell checksum is only carried along here, not compared with any cells.
 */
#include "resume/checkpoint_format.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/console.h"
#include "resume/hash64.h"

namespace zantir {

namespace {

constexpr char kMagic[8] = {'Z', 'A', 'N', 'T', 'S', 'W', 'E', 'P'};
constexpr std::size_t kVersionAt = 8;
// The fields from here on are placed by hand, in gaps that eachField leaves: cellCount ends at 72
// and storedBytes fills 80 to 87. A new field must keep clear of both sets.
constexpr std::size_t kKeywordCountAt = 72;
constexpr std::size_t kCompressionAt = 76;
constexpr std::size_t kDataChecksumAt = 88;
constexpr std::size_t kHeaderChecksumAt = 96;
// With the antialias limit this keeps a grid side at most 32767 * 8 = 262136, so row numbers fit
// an int.
constexpr long long kMaxSide = 32767;
constexpr int kMaxAntialias = 8;  // as ANTIALIAS allows

// Lowest byte first by shifting, so the result doesn't depend on the machine's byte order: 0x0102
// in 4 bytes gives 02 01 00 00.
void put(std::uint8_t* b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t get(const std::uint8_t* b, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    return v;
}

// The one table of where each header field lies, walked by both directions: `visit(offset,
// field)` for every numeric field of the fixed header.
template <class Header, class Visit>
void eachField(Header& h, Visit&& visit) {
    visit(12, h.imageWidth);
    visit(16, h.imageHeight);
    visit(20, h.antialias);
    visit(24, h.gridWidth);
    visit(28, h.gridHeight);
    visit(32, h.bandFirstRow);
    visit(36, h.bandRowCount);
    visit(40, h.line);
    visit(44, h.initialDepth);
    visit(48, h.fingerprint);
    visit(56, h.prefixHash);
    visit(64, h.cellCount);
    visit(80, h.storedBytes);
}

// The field's type picks the overload and so its width in the file: changing a field from int to a
// 64-bit type would overrun the next offset.
struct Writer {
    std::uint8_t* b;
    void operator()(std::size_t at, int v) const { put(b + at, static_cast<std::uint32_t>(v), 4); }
    void operator()(std::size_t at, float v) const {
        put(b + at, std::bit_cast<std::uint32_t>(v), 4);
    }
    void operator()(std::size_t at, std::uint64_t v) const { put(b + at, v, 8); }
};

struct Reader {
    const std::uint8_t* b;
    void operator()(std::size_t at, int& v) const {
        v = static_cast<std::int32_t>(static_cast<std::uint32_t>(get(b + at, 4)));
    }
    void operator()(std::size_t at, float& v) const {
        v = std::bit_cast<float>(static_cast<std::uint32_t>(get(b + at, 4)));
    }
    void operator()(std::size_t at, std::uint64_t& v) const { v = get(b + at, 8); }
};

// Skips the checksum's own 8 bytes, 96 to 103, but includes the data checksum before them. `size`
// must be at least kCheckpointFixedBytes, or the subtraction wraps.
std::uint64_t headerChecksum(const std::uint8_t* bytes, std::size_t size) {
    Hash64 h;
    h.add(bytes, kHeaderChecksumAt);
    h.add(bytes + kCheckpointFixedBytes, size - kCheckpointFixedBytes);
    return h.value();
}

// A header whose checksum holds but whose numbers cannot describe a band: written by something
// else, or made on purpose.
bool consistent(const CheckpointHeader& h) {
    if (h.imageWidth < 1 || h.imageWidth > kMaxSide || h.imageHeight < 1 ||
        h.imageHeight > kMaxSide || h.antialias < 1 || h.antialias > kMaxAntialias) {
        return false;
    }
    if (static_cast<long long>(h.gridWidth) != static_cast<long long>(h.imageWidth) * h.antialias ||
        static_cast<long long>(h.gridHeight) !=
            static_cast<long long>(h.imageHeight) * h.antialias) {
        return false;
    }
    // A line equal to imageHeight is refused too: a complete image has no next line.
    if (h.line < 0 || h.line >= h.imageHeight) return false;
    if (h.bandRowCount < 1 || h.bandRowCount > h.gridHeight) return false;
    // The band may start above the line's row, never below it; it may also end before that row,
    // and then tailCells() is 0.
    if (h.bandFirstRow < 0 || h.bandFirstRow > h.lineRow()) return false;
    // A huge cellCount could wrap this product, but the bound below still rejects it.
    if (h.compression == kCellsRaw && h.storedBytes != h.cellCount * 4) return false;
    return h.cellCount % static_cast<std::uint64_t>(h.gridWidth) == 0 &&
           h.cellCount <= h.tailCells();
}

}  // namespace

std::uint64_t CheckpointHeader::tailCells() const {
    const long long bandEnd = static_cast<long long>(bandFirstRow) + bandRowCount;
    const long long rows = bandEnd - lineRow();
    if (rows <= 0) return 0;
    return static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(gridWidth);
}

std::size_t CheckpointHeader::headerBytes() const {
    return kCheckpointFixedBytes + keywords.size() * kCheckpointKeywordBytes;
}

std::vector<std::uint8_t> encodeCheckpointHeader(const CheckpointHeader& header,
                                                 std::uint64_t dataChecksum) {
    // The zero fill also ends each keyword name, which is copied without a terminator and cut to
    // 23 bytes.
    std::vector<std::uint8_t> b(header.headerBytes(), 0);
    std::memcpy(b.data(), kMagic, sizeof kMagic);
    put(b.data() + kVersionAt, kCheckpointVersion, 4);
    eachField(header, Writer{b.data()});
    put(b.data() + kKeywordCountAt, header.keywords.size(), 4);
    put(b.data() + kCompressionAt, header.compression, 4);
    put(b.data() + kDataChecksumAt, dataChecksum, 8);
    std::uint8_t* entry = b.data() + kCheckpointFixedBytes;
    for (const KeywordDigest& k : header.keywords) {
        // Longer names are cut; the table's names are far shorter.
        std::memcpy(entry, k.keyword.data(),
                    std::min(k.keyword.size(), kCheckpointKeywordNameBytes - 1));
        put(entry + kCheckpointKeywordNameBytes, k.digest, 8);
        entry += kCheckpointKeywordBytes;
    }
    put(b.data() + kHeaderChecksumAt, headerChecksum(b.data(), b.size()), 8);
    return b;
}

DecodedHeader decodeCheckpointHeader(const std::uint8_t* bytes, std::size_t size) {
    DecodedHeader d;
    auto problem = [&](std::string text) {
        d.ok = false;
        d.problem = std::move(text);
        return d;
    };
    // Tested before the length, so a short foreign file is named as such; under 8 bytes it counts
    // as truncated.
    if (size >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return problem("it is not a sweep checkpoint");
    }
    if (size < kCheckpointFixedBytes) return problem("it is truncated");
    const auto version = static_cast<std::uint32_t>(get(bytes + kVersionAt, 4));
    if (version != kCheckpointVersion) {
        return problem(format("it has format version %u, this program reads version %u", version,
                              kCheckpointVersion));
    }
    const std::uint64_t keywords = get(bytes + kKeywordCountAt, 4);
    // Bounds the header at 104 + 64 * 32 = 2152 bytes before the count, not yet covered by a
    // verified checksum, sizes anything.
    if (keywords > kCheckpointMaxKeywords) return problem("its header is damaged");
    // Set before the length test so that the failed result still tells the caller how much to
    // read: 3 keywords need 200 bytes.
    d.headerBytes = kCheckpointFixedBytes + keywords * kCheckpointKeywordBytes;
    if (size < d.headerBytes) return problem("it is truncated");
    if (get(bytes + kHeaderChecksumAt, 8) != headerChecksum(bytes, d.headerBytes)) {
        return problem("its header is damaged");
    }
    d.header.compression = static_cast<std::uint32_t>(get(bytes + kCompressionAt, 4));
    if (d.header.compression != kCellsRaw && d.header.compression != kCellsZlib) {
        return problem("its cells are stored in a way this program does not read");
    }
    eachField(d.header, Reader{bytes});
    d.dataChecksum = get(bytes + kDataChecksumAt, 8);
    const std::uint8_t* entry = bytes + kCheckpointFixedBytes;
    for (std::uint64_t i = 0; i < keywords; ++i, entry += kCheckpointKeywordBytes) {
        const char* name = reinterpret_cast<const char*>(entry);
        // The length limit keeps a name that fills all 24 bytes from running on into its digest.
        d.header.keywords.push_back({std::string(name, strnlen(name, kCheckpointKeywordNameBytes)),
                                     get(entry + kCheckpointKeywordNameBytes, 8)});
    }
    // On this failure the header is already filled in, so callers must go by `ok`.
    if (!consistent(d.header)) return problem("its header describes no sweep band");
    d.ok = true;
    return d;
}

// Example with count 3: cell 1 holding 1.0f (0x3F800000) puts 00, 00, 80, 3F at out[1], out[4],
// out[7] and out[10].
void storeCells(const float* cells, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = std::bit_cast<std::uint32_t>(cells[i]);
        for (std::size_t p = 0; p < 4; ++p) {
            out[p * count + i] = static_cast<std::uint8_t>(word >> (8 * p));
        }
    }
}

// Needs the same `count` as the storing call, since it sets the distance between planes. Bits are
// moved unchanged, so no cell is rounded.
void loadCells(const std::uint8_t* bytes, std::size_t count, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        for (std::size_t p = 0; p < 4; ++p) {
            word |= static_cast<std::uint32_t>(bytes[p * count + i]) << (8 * p);
        }
        out[i] = std::bit_cast<float>(word);
    }
}

}  // namespace zantir
