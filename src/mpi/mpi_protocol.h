#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zantir::mpi {

// Changes whenever a message below changes its meaning or layout: ranks of two protocols refuse
// to work together. 3: animations are rendered frame after frame with the messages of an image;
// 4: sweep cells stay on the rank that traced their columns; 5: rank 0 beats; 6: a rank may
// trace the next block's columns while the others end this one, and replies name their block.
inline constexpr int kProtocolVersion = 6;

// Message tags between rank 0 and the other ranks of a render.
enum Tag : int {
    kScene = 1,      // 0 -> rank: SceneHeader, then the parameter text
    kReady = 2,      // rank -> 0: one int, 1 when the rank set the scene up
    kTrace = 3,      // 0 -> rank: TraceHeader, then the sweep cells unless the rank holds them
    kResult = 4,     // rank -> 0: ResultHeader, then the rays unless stopped
    kQuit = 5,       // 0 -> rank: no more work
    kAlive = 6,      // rank -> 0: no payload, twice a second while the rank traces
    kSteal = 7,      // 0 -> rank: two ints, the block's first row and the chunk to give up
                     // half its columns not begun
    kCut = 8,        // rank -> 0: CutReply, then the cells of the columns given up
    kHello = 9,      // rank -> 0: the build it runs; 0 -> rank: one int, 1 when the builds agree
    kTexture = 10,   // 0 -> rank: the next piece of the texture file's bytes
    kGather = 11,    // 0 -> rank: one int (band row k), then the runs of columns it holds
    kGathered = 12,  // rank -> 0: one int (cellEnd), then those runs' cells of rows [k, cellEnd)
    kBeat = 13,      // 0 -> rank: no payload, twice a second while rank 0 lives
};

// The texture file's bytes follow the scene in pieces of at most this many bytes, so that no
// message comes near the 2 GiB that MPI counts in an int.
inline constexpr std::size_t kTexturePiece = std::size_t{1} << 28;

struct SceneHeader {
    std::int32_t bandRows;
    float initialDepth;
    std::uint64_t textureBytes;  // the texture file rank 0 read, sent in kTexture pieces
};

// A chunk of columns for a block of grid rows. A chunk is named by its block's first row and
// its id within the block: a rank may hold chunks of the next block while this one ends.
struct TraceHeader {
    std::int32_t id;
    std::int32_t firstRow;
    std::int32_t rows;
    std::int32_t columnBegin;
    std::int32_t columnEnd;
    std::int32_t bandFirst;  // the band's first row while the block is traced
    std::int32_t k;          // band index of firstRow: the cells sent start there
    std::int32_t cellEnd;    // and end here; the chunk's cells beneath hold the initial depth.
                             // kCellsHeld: none are sent, the rank traced these columns last
};

// The cells of a chunk stay on the rank that traced its columns: that rank's band is theirs
// from block to block, and rank 0 gathers them only for a checkpoint.
inline constexpr std::int32_t kCellsHeld = -1;

// The columns of chunk `id` from `end` on are given up (end -1: none is, the chunk is not
// being traced); `next` is the first column no lane had begun. The cells of the columns given
// up, [end, columnEnd) in band rows [k, cellEnd), follow: they move with the columns.
struct CutReply {
    std::int32_t firstRow;
    std::int32_t id;
    std::int32_t next;
    std::int32_t end;
    std::int32_t columnEnd;
    std::int32_t cellEnd;
};

// The rays that follow are of columns [TraceHeader::columnBegin, columnEnd); their cells stay
// on the rank.
struct ResultHeader {
    std::int32_t firstRow;
    std::int32_t id;
    std::int32_t columnEnd;
    std::int32_t carved;
    std::int32_t stopped;
    std::int32_t microseconds;  // spent tracing, for the sizes of the next block's chunks
};

// A message of one header followed by an array, as the bytes MPI carries.
template <class Header>
std::vector<std::byte> packMessage(const Header& header, std::size_t payloadBytes) {
    std::vector<std::byte> message(sizeof(Header) + payloadBytes);
    std::memcpy(message.data(), &header, sizeof(Header));
    return message;
}

template <class Header>
Header messageHeader(const std::vector<std::byte>& message) {
    Header header{};
    if (message.size() >= sizeof(Header)) std::memcpy(&header, message.data(), sizeof(Header));
    return header;
}

}  // namespace zantir::mpi
