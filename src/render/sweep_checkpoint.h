#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/sweep_buffer.h"

namespace zantir {

// The sweep state in which one image line begins, kept in a small binary file beside the
// output image ("<output>.sweep"), so that a resumed render goes on exactly as an uninterrupted
// one would have. All numbers are little-endian.
//
// File layout: an 88-byte header, then the cells as 32-bit floats: for each grid column, the
// same number of band rows from the line's first grid row on. Rows above the line are never
// read again and are not kept, nor are the rows below the deepest one that carves have reached
// (they hold the initial depth); none are kept when the line lies beyond the band (the next
// carve restarts the band anyway).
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

    int lineRow() const { return line * antialias; }
    // Cells of the band rows from lineRow() on, in every column: the most that are stored.
    std::uint64_t tailCells() const;
};

// A checkpoint in memory: its header and, for each grid column in turn, the cells it keeps.
struct SweepCheckpoint {
    CheckpointHeader header;
    std::vector<float> cells;
};

struct CheckpointLoad {
    enum class Status { missing, damaged, ok };
    Status status = Status::missing;
    std::string problem;  // for a damaged file: what is wrong with it, as a clause
    SweepCheckpoint checkpoint;
};

constexpr std::uint32_t kCheckpointVersion = 1;
constexpr int kCheckpointHeaderBytes = 88;

// "<outputFile>.sweep": the checkpoint that belongs to an output image.
std::string sweepCheckpointPath(const std::string& outputFile);

// The header of the checkpoint of `sweep` for the image line `identity.line`: the image and
// identity fields as given, the grid and band fields from the sweep, and the number of cells
// kept.
CheckpointHeader describeSweep(const CheckpointHeader& identity, const SweepBuffer& sweep);
// The same with a copy of the cells kept, so that it can be written while rendering goes on.
SweepCheckpoint captureSweep(const CheckpointHeader& identity, const SweepBuffer& sweep);

// Writes a checkpoint atomically: a temporary file in the same directory, synchronised, renamed
// over `path`, and the directory synchronised. On failure `path` is left as it was, the
// temporary file is removed, and `error` says why.
bool saveSweepCheckpoint(const std::string& path, const SweepCheckpoint& checkpoint,
                         std::string& error);
// The same straight from the band, without a copy of its cells (`header` from describeSweep).
bool saveSweepCheckpoint(const std::string& path, const CheckpointHeader& header,
                         const SweepBuffer& sweep, std::string& error);

// Reads and checks a checkpoint: its magic, version, header checksum, the consistency of the
// header, the length of the file and the checksum of the cells. Whether it belongs to the
// present run is for the caller to judge.
CheckpointLoad loadSweepCheckpoint(const std::string& path);

// Puts the checkpoint's band into `sweep`, whose grid and band size must match it; cells
// that were not stored take the initial depth. False (the sweep unchanged) when they do not.
bool restoreSweep(const SweepCheckpoint& checkpoint, SweepBuffer& sweep);

// Removes the checkpoint and any temporary file of an unfinished write; a missing file counts
// as removed.
bool removeSweepCheckpoint(const std::string& path, std::string& error);

}  // namespace zantir
