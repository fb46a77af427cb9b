#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "resume/image_fingerprint.h"

namespace zantir {

// The bytes of a sweep checkpoint, without any file: the sweep state in which one image line
// begins, so that a resumed render goes on exactly as an uninterrupted one would have. All
// numbers are little-endian.
//
// Layout: a fixed header of kCheckpointFixedBytes, one entry of kCheckpointKeywordBytes per
// keyword digest (its name, zero-padded, then its digest), then the cells as 32-bit floats,
// split into byte planes per column and compressed as one zlib stream (stored as they are by a
// build without zlib): for each grid column, the
// same number of band rows from the line's first grid row on. Rows above the line are never read
// again and are not kept, nor are the rows below the deepest one that carves have reached (they
// hold the initial depth); none are kept when the line lies beyond the band (the next carve
// restarts the band anyway). Most cells kept still hold the initial depth or lie past the back
// limit, which compresses well. The header checksum covers the fixed header and the keyword
// entries, the data checksum the cell bytes as stored.
struct CheckpointHeader {
    int imageWidth = 0;
    int imageHeight = 0;
    int antialias = 1;
    int gridWidth = 0;   // rays per grid row: imageWidth * antialias
    int gridHeight = 0;  // grid rows: imageHeight * antialias
    int bandFirstRow = 0;
    int bandRowCount = 0;
    int line = 0;  // the image line rendered next from this state
    float initialDepth = 0.0f;
    std::uint64_t fingerprint = 0;  // imageFingerprint of the parameters
    std::uint64_t prefixHash = 0;   // ImagePrefixHash of the image's lines before `line`
    std::uint64_t cellCount = 0;    // cells stored after the header: a multiple of gridWidth
    std::uint64_t storedBytes = 0;  // bytes of the cells after the header, as stored
    std::uint32_t compression = 0;  // how the cell bytes are stored: kCellsRaw or kCellsZlib
    KeywordDigests keywords;        // which keyword held what, to name the ones that changed

    int lineRow() const { return line * antialias; }
    // Cells of the band rows from lineRow() on, in every column: the most that are stored.
    std::uint64_t tailCells() const;
    // Bytes of the header with its keyword entries.
    std::size_t headerBytes() const;
};

// A checkpoint in memory: its header and, for each grid column in turn, the cells it keeps.
struct SweepCheckpoint {
    CheckpointHeader header;
    std::vector<float> cells;
};

constexpr std::uint32_t kCheckpointVersion = 2;
constexpr std::uint32_t kCellsRaw = 0;   // the byte planes as they are
constexpr std::uint32_t kCellsZlib = 1;  // the byte planes as one zlib stream
constexpr std::size_t kCheckpointFixedBytes = 104;
constexpr std::size_t kCheckpointKeywordBytes = 32;
constexpr std::size_t kCheckpointMaxKeywords = 64;
constexpr std::size_t kCheckpointKeywordNameBytes = 24;

// The header bytes of `header` (its keyword entries included) with the checksum of its cells.
std::vector<std::uint8_t> encodeCheckpointHeader(const CheckpointHeader& header,
                                                 std::uint64_t dataChecksum);

// A header read back from bytes; `problem` says, as a clause, what is wrong when not ok.
struct DecodedHeader {
    bool ok = false;
    std::string problem;
    CheckpointHeader header;
    std::uint64_t dataChecksum = 0;
    // The bytes the header takes in all: how many more to read when only the fixed part was.
    std::size_t headerBytes = kCheckpointFixedBytes;
};

// Decodes the first `size` bytes of a checkpoint. With only the fixed part given, a good
// header reports the bytes its keyword entries need (problem "it is truncated" until they are
// there); with everything, the checksums of the header and the consistency of its numbers are
// checked.
DecodedHeader decodeCheckpointHeader(const std::uint8_t* bytes, std::size_t size);

// One column's cells as the bytes that are compressed, and back: the only place that knows the
// byte order of a cell. The cells are little-endian 32-bit words split into four byte planes
// (every cell's lowest byte, then every cell's second byte, ...): neighbouring cells share
// their high bytes, which then compress far better. `out` and `bytes` hold count * 4 bytes.
void storeCells(const float* cells, std::size_t count, std::uint8_t* out);
void loadCells(const std::uint8_t* bytes, std::size_t count, float* out);

}  // namespace zantir
