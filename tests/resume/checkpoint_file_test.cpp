#include "resume/checkpoint_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "geometry/screen_mapping.h"
#include "resume/hash64.h"
#include "resume/sweep_snapshot.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

constexpr float kInitial = 2.5f;

// A 6 x 10 grid (3 x 5 pixels with antialias 2) whose band of 6 rows starts at row 2.
struct CheckpointFixture : ::testing::Test {
    TempDir dir;
    std::string path = dir.path("image.tga.sweep");
    ScreenMapping mapping = ScreenMapping::fromCentre(6, 10, Vec3{}, 3.0, 5.0);
    RecordingConsole console;

    std::unique_ptr<SweepBuffer> band(int firstRow = 2, int rows = 6) {
        return std::make_unique<SweepBuffer>(mapping, 6, 10, firstRow, kInitial, rows, console);
    }
    // Every cell of the band made distinct, as carves leave them.
    std::unique_ptr<SweepBuffer> carvedBand() {
        std::unique_ptr<SweepBuffer> sweep = band();
        std::vector<float> cells(6 * 6);
        for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = 2.0f - 0.01f * i;
        EXPECT_TRUE(sweep->restoreBand(2, cells));
        return sweep;
    }
    static CheckpointHeader identity(int line) {
        CheckpointHeader h;
        h.imageWidth = 3;
        h.imageHeight = 5;
        h.antialias = 2;
        h.line = line;
        h.fingerprint = 0x1234567890abcdefULL;
        h.prefixHash = 42;
        h.keywords = {{"QUAT_CONSTANT", 7}, {"MAX_ITERATIONS", 0xfedcba9876543210ULL}};
        return h;
    }
    std::vector<unsigned char> saved(const SweepBuffer& sweep, int line) {
        std::string error;
        EXPECT_TRUE(saveSweepBand(path, describeSweep(identity(line), sweep), sweep, error))
            << error;
        return readBytes(path);
    }
};

TEST_F(CheckpointFixture, RestoresEveryCellFromTheLineOn) {
    const std::unique_ptr<SweepBuffer> original = carvedBand();
    for (int line : {1, 2, 3}) {  // grid rows 2, 4 and 6: the band's first row and two later
        SCOPED_TRACE(line);
        saved(*original, line);
        CheckpointLoad load = loadSweepCheckpoint(path);
        ASSERT_EQ(load.status, CheckpointLoad::Status::ok) << load.problem;
        const CheckpointHeader& h = load.checkpoint.header;
        EXPECT_EQ(h.line, line);
        EXPECT_EQ(h.fingerprint, 0x1234567890abcdefULL);
        EXPECT_EQ(h.prefixHash, 42u);
        EXPECT_EQ(h.keywords, identity(line).keywords);
        EXPECT_EQ(h.bandFirstRow, 2);
        EXPECT_EQ(h.bandRowCount, 6);
        EXPECT_EQ(h.cellCount, 6u * (8 - 2 * line))
            << "only the rows from the line to the band's end";

        auto restored = band(0, 6);  // a band elsewhere, as a resumed run builds it
        ASSERT_TRUE(restoreSweep(load.checkpoint, *restored));
        EXPECT_EQ(restored->bandFirstRow(), 2);
        for (int c = 0; c < 6; ++c) {
            for (int r = 2; r < 8; ++r) {
                float expected = r >= 2 * line ? original->startDepth(c, r) : kInitial;
                EXPECT_EQ(restored->startDepth(c, r), expected) << c << "," << r;
            }
        }
    }
}

// Far more bytes than one read or write of the compressed stream holds, and cells that do
// not compress: every one comes back.
TEST_F(CheckpointFixture, ALargeBandComesBackWhole) {
    const int width = 700, height = 500;
    ScreenMapping wide = ScreenMapping::fromCentre(width, height, Vec3{}, 3.0, 2.0);
    SweepBuffer sweep(wide, width, height, 0, kInitial, height, console);
    std::vector<float> cells(static_cast<std::size_t>(width) * height);
    std::uint32_t state = 12345;
    for (float& v : cells) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f * 5.0f - 2.5f;
    }
    ASSERT_TRUE(sweep.restoreBand(0, cells));
    CheckpointHeader identity;
    identity.imageWidth = width;
    identity.imageHeight = height;
    identity.line = 0;
    std::string error;
    ASSERT_TRUE(saveSweepBand(path, describeSweep(identity, sweep), sweep, error)) << error;
    const CheckpointLoad load = loadSweepCheckpoint(path);
    ASSERT_EQ(load.status, CheckpointLoad::Status::ok) << load.problem;
    EXPECT_GT(load.checkpoint.header.storedBytes, 1u << 20);
    EXPECT_TRUE(load.checkpoint.cells == cells);
}

// As a build without zlib writes it: the byte planes as they are.
TEST_F(CheckpointFixture, AnUncompressedCheckpointIsReadToo) {
    const auto sweep = carvedBand();
    CheckpointHeader h = describeSweep(identity(1), *sweep);
    ASSERT_EQ(h.cellCount, 36u);
    const SweepCheckpoint copy = captureSweep(identity(1), *sweep);
    h.compression = kCellsRaw;
    h.storedBytes = h.cellCount * 4;
    std::vector<std::uint8_t> cells;
    for (int c = 0; c < 6; ++c) {
        std::vector<std::uint8_t> column(6 * 4);
        storeCells(copy.cells.data() + c * 6, 6, column.data());
        cells.insert(cells.end(), column.begin(), column.end());
    }
    Hash64 checksum;
    checksum.add(cells.data(), cells.size());
    std::vector<std::uint8_t> bytes = encodeCheckpointHeader(h, checksum.value());
    bytes.insert(bytes.end(), cells.begin(), cells.end());
    writeBytes(path, bytes);
    const CheckpointLoad load = loadSweepCheckpoint(path);
    ASSERT_EQ(load.status, CheckpointLoad::Status::ok) << load.problem;
    EXPECT_EQ(load.checkpoint.cells, copy.cells);
}

// 114 bytes that claim four gigabytes of cells: compared with the run before anything is
// allocated for them (a 64 x 48 resume took 7 s and 4.2 GB), and refused by the run.
TEST_F(CheckpointFixture, ACraftedHeaderOfAnotherImageAllocatesNothing) {
    CheckpointHeader h;
    h.imageWidth = 4096;
    h.imageHeight = 4096;
    h.antialias = 8;
    h.gridWidth = 4096 * 8;
    h.gridHeight = 4096 * 8;
    h.bandRowCount = h.gridHeight;
    h.cellCount = static_cast<std::uint64_t>(h.gridWidth) * h.gridHeight;
    h.compression = kCellsZlib;
    h.storedBytes = 10;
    std::vector<std::uint8_t> bytes = encodeCheckpointHeader(h, 0);
    bytes.resize(bytes.size() + 10, 0x78);
    ASSERT_EQ(bytes.size(), 114u);
    writeBytes(path, bytes);
    const CheckpointLoad load = loadSweepCheckpoint(path, CheckpointImage{64, 48, 1});
    ASSERT_EQ(load.status, CheckpointLoad::Status::ok) << load.problem;
    EXPECT_FALSE(load.cellsRead);
    EXPECT_EQ(load.checkpoint.cells.capacity(), 0u);
    EXPECT_EQ(load.checkpoint.header.imageWidth, 4096);

    // Antialiasing beyond what ANTIALIAS allows describes no run at all.
    h.antialias = 64;
    h.gridWidth = h.gridHeight = 4096 * 64;
    h.bandRowCount = h.gridHeight;
    bytes = encodeCheckpointHeader(h, 0);
    bytes.resize(bytes.size() + 10, 0x78);
    writeBytes(path, bytes);
    EXPECT_EQ(loadSweepCheckpoint(path, CheckpointImage{64, 48, 1}).status,
              CheckpointLoad::Status::damaged);
}

TEST_F(CheckpointFixture, ACopyIsWrittenAsTheBandItself) {
    const auto sweep = carvedBand();
    std::vector<unsigned char> direct = saved(*sweep, 2);
    std::string error;
    ASSERT_TRUE(saveSweepCheckpoint(path, captureSweep(identity(2), *sweep), error)) << error;
    EXPECT_EQ(readBytes(path), direct);
}

TEST_F(CheckpointFixture, KeepsOnlyTheRowsThatCarvesReached) {
    // The line beyond the band: the next carve restarts it.
    EXPECT_EQ(describeSweep(identity(4), *carvedBand()).cellCount, 0u);

    // Carves down to row 4 in one column, row 2 in another: rows 2 to 4 of every column are
    // kept, the rows beneath hold the initial depth.
    auto sweep = band();
    std::vector<float> cells(36, kInitial);
    cells[0 * 6 + 0] = 1.0f;  // column 0, row 2
    cells[3 * 6 + 0] = 1.5f;  // column 3, rows 2 to 4
    cells[3 * 6 + 1] = 1.25f;
    cells[3 * 6 + 2] = 2.0f;
    ASSERT_TRUE(sweep->restoreBand(2, cells));
    EXPECT_EQ(describeSweep(identity(1), *sweep).cellCount, 3u * 6);
    EXPECT_EQ(describeSweep(identity(2), *sweep).cellCount, 1u * 6) << "row 4 alone";
    EXPECT_EQ(describeSweep(identity(3), *sweep).cellCount, 0u) << "nothing carved from row 6";
    saved(*sweep, 3);
    EXPECT_EQ(loadSweepCheckpoint(path).checkpoint.header.cellCount, 0u);

    saved(*sweep, 1);
    CheckpointLoad load = loadSweepCheckpoint(path);
    ASSERT_EQ(load.status, CheckpointLoad::Status::ok) << load.problem;
    auto restored = carvedBand();
    ASSERT_TRUE(restoreSweep(load.checkpoint, *restored));
    for (int c = 0; c < 6; ++c) {
        for (int r = 2; r < 8; ++r) {
            EXPECT_EQ(restored->startDepth(c, r), sweep->startDepth(c, r)) << c << "," << r;
        }
    }
}

// The rows kept are those a scan of every cell finds touched, whatever carved the band or
// loaded its columns: the description trusts the band's own bound of each column's carves.
TEST_F(CheckpointFixture, KeepsWhatAScanOfEveryCellFinds) {
    const auto scanned = [](const SweepBuffer& sweep, int line) {
        const int first = line * 2 - sweep.bandFirstRow();
        const std::vector<float> cells = sweep.bandCells();
        int end = first;
        for (int c = 0; c < sweep.width; ++c) {
            for (int k = sweep.bandRowCount(); k > end; --k) {
                if (cells[static_cast<std::size_t>(c * sweep.bandRowCount() + k - 1)] != kInitial) {
                    end = k;
                    break;
                }
            }
        }
        return static_cast<std::uint64_t>(end - first) * static_cast<std::uint64_t>(sweep.width);
    };
    struct Carve {
        int column, row;
        double d;
    };
    const std::vector<std::vector<Carve>> cases = {
        {},
        {{0, 2, 0.1}},                            // within one pixel: its own cell
        {{4, 3, 1.2}, {1, 2, 0.05}},              // a sphere over the rows below
        {{5, 7, 3.0}},                            // the band's last row
        {{2, 2, 0.0}},                            // a carve that changes nothing
        {{0, 2, 0.7}, {0, 4, 0.7}, {3, 5, 2.0}},  // several in one column
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto sweep = band();
        for (const Carve& c : cases[i]) sweep->carve(c.column, c.row, c.d);
        for (int line = 1; line <= 4; ++line) {
            EXPECT_EQ(describeSweep(identity(line), *sweep).cellCount, scanned(*sweep, line))
                << "line " << line;
        }
        // Columns loaded from elsewhere, the cells beneath them put back to the initial depth.
        std::vector<float> values(2 * 2, 1.0f);
        sweep->loadColumns(2, 1, 3, 1, 3, values.data());
        for (int line = 1; line <= 4; ++line) {
            EXPECT_EQ(describeSweep(identity(line), *sweep).cellCount, scanned(*sweep, line))
                << "loaded, line " << line;
        }
    }
}

// A band's cells beneath each column's carves are not written when it is made or restarts:
// whatever its memory holds there (NaNs, or the carves of an earlier band), its checkpoint,
// straight or copied, and its start depths are those of a band filled with the initial depth.
TEST_F(CheckpointFixture, MemoryBeneathTheCarvesNeverShows) {
    struct Carve {
        int column, row;
        double d;
    };
    const std::vector<std::vector<Carve>> cases = {
        {},
        {{0, 2, 0.1}, {0, 3, 0.1}},                // cell by cell down a column
        {{4, 3, 1.2}, {1, 2, 0.05}, {4, 6, 0.3}},  // a sphere, then a carve beneath it
        {{5, 7, 3.0}, {2, 2, 9.0}},                // the band's last row; a whole column
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto filled = band();
        ASSERT_TRUE(filled->restoreBand(2, std::vector<float>(36, kInitial)));
        auto overNaNs = band();
        ASSERT_TRUE(overNaNs->restoreBand(2, std::vector<float>(36, nan)));
        overNaNs->restoreFresh(2);
        auto overCarves = carvedBand();
        overCarves->restoreFresh(2);
        for (SweepBuffer* sweep : {filled.get(), overNaNs.get(), overCarves.get()}) {
            for (const Carve& c : cases[i]) sweep->carve(c.column, c.row, c.d);
        }
        for (const SweepBuffer* sweep : {overNaNs.get(), overCarves.get()}) {
            for (int c = 0; c < 6; ++c) {
                for (int r = 2; r < 8; ++r) {
                    ASSERT_EQ(sweep->startDepth(c, r), filled->startDepth(c, r)) << c << "," << r;
                }
            }
            for (int line = 1; line <= 4; ++line) {
                SCOPED_TRACE(line);
                EXPECT_EQ(captureSweep(identity(line), *sweep).cells,
                          captureSweep(identity(line), *filled).cells);
                EXPECT_EQ(saved(*sweep, line), saved(*filled, line));
            }
        }
    }
}

// The deepest touched row of a tall band, wherever it lies against the blocks the search passes
// over whole, and with initial depths whose bits tell another story than their values.
TEST(SweepDescription, FindsTheDeepestTouchedRowOfATallBand) {
    constexpr int kRows = 200;  // three blocks of 64 rows and a part
    ScreenMapping mapping = ScreenMapping::fromCentre(3, kRows, Vec3{}, 3.0, 200.0);
    RecordingConsole console;
    struct Case {
        float initial;
        int column, row;  // the one touched cell (row -1: none)
        float value;
        std::uint64_t cells;  // what describeSweep keeps from line 0
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {kInitial, 0, -1, 0.0f, 0},        {kInitial, 1, 0, 1.0f, 3},
        {kInitial, 2, 63, 1.0f, 64 * 3},   {kInitial, 2, 64, 1.0f, 65 * 3},
        {kInitial, 0, 135, 1.0f, 136 * 3}, {kInitial, 1, 136, 1.0f, 137 * 3},
        {kInitial, 2, 199, 1.0f, 200 * 3}, {0.0f, 1, 100, -0.0f, 0},
        {-0.0f, 1, 100, 0.0f, 0},          {nan, 0, -1, 0.0f, 200 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "initial " << c.initial << ", row " << c.row);
        SweepBuffer sweep(mapping, 3, kRows, 0, c.initial, kRows, console);
        std::vector<float> cells(3 * kRows, c.initial);
        if (c.row >= 0) cells[static_cast<std::size_t>(c.column) * kRows + c.row] = c.value;
        ASSERT_TRUE(sweep.restoreBand(0, cells));
        CheckpointHeader identity;
        identity.imageWidth = 3;
        identity.imageHeight = kRows;
        identity.antialias = 1;
        identity.line = 0;
        EXPECT_EQ(describeSweep(identity, sweep).cellCount, c.cells);
    }
}

// A file cut short, longer than it was, or with one byte changed (bit 4 flipped), and the
// problem it is refused for.
struct DamageCase {
    const char* name;
    enum class How { cut, flip, longer } how;
    long at;  // the size cut to, or the byte flipped; counted from the end when negative
    const char* problem;
};

const DamageCase kDamages[] = {
    {"empty", DamageCase::How::cut, 0, "it is truncated"},
    {"cut in the magic", DamageCase::How::cut, 5, "it is truncated"},
    {"cut before the checksum's last byte", DamageCase::How::cut, 103, "it is truncated"},
    {"cut after the fixed header", DamageCase::How::cut, 104, "it is truncated"},
    {"cut in the last keyword", DamageCase::How::cut, 167, "it is truncated"},
    {"cut after the keywords", DamageCase::How::cut, 168, "it is truncated"},
    {"one byte short", DamageCase::How::cut, -1, "it is truncated"},
    {"one byte more", DamageCase::How::longer, 0, "it has 1 bytes beyond its data"},
    {"the magic", DamageCase::How::flip, 3, "it is not a sweep checkpoint"},
    {"the version", DamageCase::How::flip, 8,
     "it has format version 18, this program reads version 2"},
    {"the image width", DamageCase::How::flip, 13, "its header is damaged"},
    {"the line", DamageCase::How::flip, 41, "its header is damaged"},
    {"the kind of compression", DamageCase::How::flip, 76, "its header is damaged"},
    {"the checksum itself", DamageCase::How::flip, 103, "its header is damaged"},
    {"a keyword's name", DamageCase::How::flip, 108, "its header is damaged"},
    {"a keyword's digest", DamageCase::How::flip, 166, "its header is damaged"},
    {"the first byte of the data", DamageCase::How::flip, 168, "its data is damaged"},
    {"a byte of the data", DamageCase::How::flip, 168 + 3, "its data is damaged"},
    {"the last byte of the data", DamageCase::How::flip, -1, "its data is damaged"},
};

class DamagedCheckpoint : public CheckpointFixture,
                          public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedCheckpoint, IsRefusedNamingTheProblem) {
    const DamageCase& c = GetParam();
    std::vector<unsigned char> bytes = saved(*carvedBand(), 1);
    // The fixed header, two keyword entries, the compressed cells.
    ASSERT_EQ(bytes.size(), 104 + 2 * 32 + loadSweepCheckpoint(path).checkpoint.header.storedBytes);
    const std::size_t at =
        static_cast<std::size_t>(c.at < 0 ? static_cast<long>(bytes.size()) + c.at : c.at);
    switch (c.how) {
        case DamageCase::How::cut:
            bytes.resize(at);
            break;
        case DamageCase::How::flip:
            bytes[at] ^= 0x10;
            break;
        case DamageCase::How::longer:
            bytes.push_back(0);
            break;
    }
    writeBytes(path, bytes);
    const CheckpointLoad load = loadSweepCheckpoint(path);
    EXPECT_EQ(load.status, CheckpointLoad::Status::damaged);
    EXPECT_EQ(load.problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(CheckpointFile, DamagedCheckpoint, ::testing::ValuesIn(kDamages),
                         NamedCase());

TEST_F(CheckpointFixture, EverySingleBitOfTheHeaderIsCovered) {
    const std::vector<unsigned char> good = saved(*carvedBand(), 1);
    const std::size_t header = 104 + 2 * 32;
    for (std::size_t at = 0; at < header; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<unsigned char> b = good;
            b[at] ^= static_cast<unsigned char>(1 << bit);
            writeBytes(path, b);
            ASSERT_EQ(loadSweepCheckpoint(path).status, CheckpointLoad::Status::damaged)
                << "byte " << at << " bit " << bit;
        }
    }
}

TEST_F(CheckpointFixture, AMissingFileIsNoCheckpointAndADirectoryIsNoFile) {
    EXPECT_EQ(loadSweepCheckpoint(path).status, CheckpointLoad::Status::missing);
    std::filesystem::create_directory(path);
    CheckpointLoad load = loadSweepCheckpoint(path);
    EXPECT_EQ(load.status, CheckpointLoad::Status::damaged);
    EXPECT_EQ(load.problem, "it is not a regular file");
}

TEST_F(CheckpointFixture, ReplacesTheOldFileWholeAndLeavesNoTemporaryBehind) {
    const auto sweep = carvedBand();
    saved(*sweep, 1);
    saved(*sweep, 3);
    const CheckpointLoad second = loadSweepCheckpoint(path);
    EXPECT_EQ(second.checkpoint.header.line, 3);
    EXPECT_EQ(second.checkpoint.header.cellCount, 2u * 6);
    EXPECT_FALSE(temporaryLeftBeside(path));

    std::string error;
    writeBytes(path + ".tmp.a1B2c3", {1, 2, 3});  // as a kill during a write leaves it
    EXPECT_TRUE(removeSweepCheckpoint(path, error));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(temporaryLeftBeside(path));
    EXPECT_TRUE(removeSweepCheckpoint(path, error)) << "nothing to remove is no failure";
}

TEST_F(CheckpointFixture, AFailedWriteSaysWhyAndLeavesNothing) {
    const auto sweep = carvedBand();
    const std::string nowhere = dir.path("missing/image.tga.sweep");
    std::string error;
    EXPECT_FALSE(saveSweepBand(nowhere, describeSweep(identity(1), *sweep), *sweep, error));
    EXPECT_EQ(error, "cannot create a temporary file in " + dir.path("missing") +
                         ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
}

TEST_F(CheckpointFixture, RestoresOnlyIntoABandOfTheSameShape) {
    saved(*carvedBand(), 1);
    CheckpointLoad load = loadSweepCheckpoint(path);
    ASSERT_EQ(load.status, CheckpointLoad::Status::ok);
    auto shorter = band(2, 5);
    EXPECT_FALSE(restoreSweep(load.checkpoint, *shorter));
    EXPECT_EQ(shorter->bandFirstRow(), 2);
    SweepBuffer wider(ScreenMapping::fromCentre(7, 10, Vec3{}, 3.0, 5.0), 7, 10, 2, kInitial, 6,
                      console);
    EXPECT_FALSE(restoreSweep(load.checkpoint, wider));
}

}  // namespace
}  // namespace zantir
