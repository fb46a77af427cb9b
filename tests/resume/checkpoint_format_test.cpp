/*
 * Checks the checkpoint format in memory, with no file involved: a header goes through the encoder
 * and back through the decoder, and cells go through their byte layout and back. The header tests
 * start from one consistent sample, which they encode whole, cut short or alter before encoding.
 * The cell test stands apart and pins the exact bytes, so a matching mistake in storing and
 * loading can't cancel out.
 */
#include "resume/checkpoint_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zantir {
namespace {

CheckpointHeader sample() {
    CheckpointHeader h;
    h.imageWidth = 300;
    h.imageHeight = 200;
    h.antialias = 2;
    h.gridWidth = 600;
    h.gridHeight = 400;
    h.bandFirstRow = 10;
    h.bandRowCount = 64;
    h.line = 20;
    h.initialDepth = 2.5f;
    h.fingerprint = 0x0123456789abcdefULL;
    h.prefixHash = 0xfedcba9876543210ULL;
    h.cellCount = 600 * 3;
    h.storedBytes = 1234;
    h.compression = kCellsZlib;
    h.keywords = {{"QUAT_CONSTANT", 1}, {"SPHERICAL_TGAMAP", ~std::uint64_t{0}}};
    return h;
}

TEST(CheckpointFormat, EveryFieldComesBackAsItWent) {
    const CheckpointHeader h = sample();
    // The header only carries the data's checksum, so 99 comes back without any cells to match it.
    const std::vector<std::uint8_t> bytes = encodeCheckpointHeader(h, 99);
    ASSERT_EQ(bytes.size(), kCheckpointFixedBytes + 2 * kCheckpointKeywordBytes);
    EXPECT_EQ(bytes[12], 300 & 0xFF) << "little-endian";
    EXPECT_EQ(bytes[13], 300 >> 8);
    const DecodedHeader d = decodeCheckpointHeader(bytes.data(), bytes.size());
    ASSERT_TRUE(d.ok) << d.problem;
    EXPECT_EQ(d.dataChecksum, 99u);
    EXPECT_EQ(d.headerBytes, bytes.size());
    const CheckpointHeader& back = d.header;
    EXPECT_EQ(back.imageWidth, h.imageWidth);
    EXPECT_EQ(back.imageHeight, h.imageHeight);
    EXPECT_EQ(back.antialias, h.antialias);
    EXPECT_EQ(back.gridWidth, h.gridWidth);
    EXPECT_EQ(back.gridHeight, h.gridHeight);
    EXPECT_EQ(back.bandFirstRow, h.bandFirstRow);
    EXPECT_EQ(back.bandRowCount, h.bandRowCount);
    EXPECT_EQ(back.line, h.line);
    EXPECT_EQ(back.initialDepth, h.initialDepth);
    EXPECT_EQ(back.fingerprint, h.fingerprint);
    EXPECT_EQ(back.prefixHash, h.prefixHash);
    EXPECT_EQ(back.cellCount, h.cellCount);
    EXPECT_EQ(back.storedBytes, h.storedBytes);
    EXPECT_EQ(back.compression, h.compression);
    EXPECT_EQ(back.keywords, h.keywords);
}

TEST(CheckpointFormat, TheFixedPartTellsHowMuchHeaderFollows) {
    const std::vector<std::uint8_t> bytes = encodeCheckpointHeader(sample(), 0);
    // A reader can fetch the fixed part first: decoding fails, yet headerBytes already counts the
    // two keyword entries still to be read.
    const DecodedHeader d = decodeCheckpointHeader(bytes.data(), kCheckpointFixedBytes);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.problem, "it is truncated");
    EXPECT_EQ(d.headerBytes, bytes.size());
}

TEST(CheckpointFormat, AHeaderThatDescribesNoBandIsRefusedEvenWithItsChecksum) {
    using Change = void (*)(CheckpointHeader&);
    // Each change breaks the sample on its own. Adding a whole row to tailCells() keeps the count
    // a multiple of 600, so only the upper limit can refuse it; raw cells would need 1800 * 4 =
    // 7200 stored bytes, not 1234.
    const Change changes[] = {
        [](CheckpointHeader& h) { h.gridWidth += 1; },        // not width x antialias
        [](CheckpointHeader& h) { h.line = h.imageHeight; },  // past the last line
        [](CheckpointHeader& h) { h.bandFirstRow = h.lineRow() + 1; },
        [](CheckpointHeader& h) { h.cellCount += 1; },  // not whole rows
        [](CheckpointHeader& h) { h.cellCount = h.tailCells() + h.gridWidth; },
        [](CheckpointHeader& h) { h.antialias = 0; },
        // Uncompressed cells take exactly four bytes each.
        [](CheckpointHeader& h) { h.compression = kCellsRaw; },
    };
    for (Change change : changes) {
        CheckpointHeader h = sample();
        change(h);
        // Encoded after the change, so the header's checksum matches and the refusal comes from
        // the values themselves.
        const std::vector<std::uint8_t> bytes = encodeCheckpointHeader(h, 0);
        const DecodedHeader d = decodeCheckpointHeader(bytes.data(), bytes.size());
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.problem, "its header describes no sweep band");
    }
}

TEST(CheckpointFormat, CellsAreLittleEndianWordsInBytePlanes) {
    const std::vector<float> cells = {2.5f, -1.0f, 0.0f};  // 0x40200000, 0xbf800000, 0
    std::vector<std::uint8_t> bytes(cells.size() * 4);
    storeCells(cells.data(), cells.size(), bytes.data());
    // Byte p of cell i lies at p * 3 + i, lowest bytes first: the 0x80 of -1.0f is its byte 2, so
    // it lands at 2 * 3 + 1 = 7.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x80,
                                                0x00, 0x40, 0xbf, 0x00}));
    std::vector<float> back(cells.size());
    loadCells(bytes.data(), back.size(), back.data());
    EXPECT_EQ(back, cells);
}

}  // namespace
}  // namespace zantir
