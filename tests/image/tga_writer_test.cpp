/*
 * Checks the TGA writer through the bytes it leaves on disk: new files, resumed files, refused
 * files, failed writes and stops. Pixels go in one by one or as whole lines, a completed line
 * reaches the file at once, and a resume works out from the file's length how many whole lines it
 * already holds. Most tests therefore compare file sizes with 18 header bytes plus 3 bytes for
 * each pixel of the finished lines. The break flag is shared by the process, so the fixture clears
 * it around each test. One test runs in a child process with a file size limit, and the parent
 * then resumes the file it left.
 */
#include "image/tga_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "image/deep_lines.h"
#include "platform/break_key.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps what the writer prints.
Bytes readFile(const std::string& path) {
    // A file that cannot be opened gives an empty result and no failure of its own, so it shows
    // only in what the caller compares.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream flushes and closes on return, so a writer constructed afterwards finds all the bytes.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A header as the writer writes it for width x height, followed by `bodyBytes` bytes 0, 1, 2, ...
Bytes partialImage(int width, int height, std::size_t bodyBytes) {
    auto header = buildTgaHeader(width, height);
    Bytes bytes(header.begin(), header.end());
    // The body bytes run from 0 to 250, so none equals the 255 of a white pixel. The period of 251
    // also differs from a line's length: in a 300-byte line, the second line starts with 300 % 251
    // = 49, not with 0.
    for (std::size_t i = 0; i < bodyBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(i % 251));
    return bytes;
}

// The break flag is not part of a writer, so it would outlive the test that raises it. Clearing it
// on both sides keeps one test's stop from reaching another.
struct TgaWriterTest : ::testing::Test {
    void SetUp() override { clearBreak(); }
    void TearDown() override { clearBreak(); }
    void putPixels(TgaWriter& writer, int count, Color c = Color{0.25f, 0.5f, 0.75f}) {
        for (int i = 0; i < count; ++i) writer.putPixel(c);
    }

    TempDir dir;
    std::string path = dir.path("out.tga");
    RecordingConsole console;
};

TEST_F(TgaWriterTest, NewFileHasTheHeaderAndGrowsByWholeLines) {
    TgaWriter writer(path, 4, 2, false, console);
    ASSERT_TRUE(writer.isOk());
    // Width 4 and height 2 take two bytes each at offsets 12 to 15, followed by 24 bits per pixel
    // and the descriptor 32, the top-first 0x20.
    EXPECT_EQ(readFile(path), (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 32}));

    putPixels(writer, 3);
    EXPECT_EQ(readFile(path).size(), 18u) << "an incomplete line writes nothing";
    EXPECT_EQ(writer.cursorX, 3);
    putPixels(writer, 1);
    // One line is 4 * 3 = 12 bytes, so the size goes from 18 to 30, and to 42 with the second
    // line.
    EXPECT_EQ(readFile(path).size(), 30u) << "a completed line is on disk at once";
    EXPECT_EQ(writer.cursorX, 0);
    EXPECT_EQ(writer.cursorY, 1);
    EXPECT_FALSE(writer.done);

    putPixels(writer, 4);
    EXPECT_TRUE(writer.done);
    EXPECT_EQ(writer.cursorY, 2);
    putPixels(writer, 5, Color{1, 1, 1});  // ignored once complete
    EXPECT_EQ(writer.cursorX, 0);
    EXPECT_EQ(writer.cursorY, 2);
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(writer.close()) << "close is idempotent";
    EXPECT_EQ(readFile(path).size(), 42u);
    EXPECT_EQ(console.out, "");
}

TEST_F(TgaWriterTest, PixelsAreBlueGreenRedWithTruncatedChannels) {
    // value x 255 in double, truncated; clamped below 0 and above 1.
    const float values[] = {-0.5f, 0.0f, 0.5f, 0.999f, 1.0f, 1.5f};
    // For example, 0.5 * 255 = 127.5 is stored as 127 and 0.999 * 255 = 254.745 as 254; rounding
    // to nearest would give 128 and 255.
    const std::uint8_t expected[] = {0, 0, 127, 254, 255, 255};
    TgaWriter writer(path, 7, 1, false, console);
    for (float v : values) writer.putPixel(Color{v, v, v});
    writer.putPixel(Color{1.0f, 0.5f, 0.0f});
    ASSERT_TRUE(writer.done);
    ASSERT_TRUE(writer.close());

    Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 18u + 7 * 3);
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(file[18 + i * 3 + k], expected[i]) << values[i];
    }
    // The seventh pixel starts at 18 + 6 * 3 = 36. Its three channels differ, so this is where a
    // wrong channel order shows.
    EXPECT_EQ(file[36], 0) << "blue first";
    EXPECT_EQ(file[37], 127) << "then green";
    EXPECT_EQ(file[38], 255) << "then red";
}

// A line handed over whole is stored as its pixels one by one would be: plainly, encoded with
// a gamma, beside its 16-bit lines, and after part of a line given pixel by pixel.
TEST_F(TgaWriterTest, ALineHandedOverWholeIsStoredAsItsPixels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values lie on both sides of the clamping limits, some only just, and include NaN. With
    // three greens for each of the nine, a line has 27 pixels.
    const float values[] = {-0.5f, 0.0f, 1e-9f, 0.5f, 0.999f, 1.0f, 1.0000001f, 1.5f, nan};
    std::vector<Color> line;
    for (float r : values) {
        for (float g : {0.0f, 0.25f, 1.0f}) line.push_back(Color{r, g, 1.0f - g});
    }
    const int width = static_cast<int>(line.size());
    struct Case {
        const char* name;
        double gamma;
        bool deep;
        int byPixel;  // pixels handed over one by one before the whole lines
    };
    const Case cases[] = {
        {"plain", 1.0, false, 0},
        {"gamma", 2.2, false, 0},
        {"deep", 1.0, true, 0},
        {"after part of a line", 1.0, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the same colours either way, so the two files must be equal byte for byte. The
        // gamma and the 16-bit lines are set before the first pixel. An ASSERT in here leaves only
        // the lambda, not the whole test.
        auto write = [&](const std::string& name, bool whole) {
            TgaWriter writer(name, width, 3, false, console);
            writer.encodeWithGamma(c.gamma);
            if (c.deep) {
                ASSERT_TRUE(writer.keepDeepLines(false)) << console.out;
            }
            // With four pixels ahead, each whole line straddles two lines of the image. The image
            // then gets 4 + 3 * 27 = 85 pixels for 81 places, and the last four are dropped
            // because it is already complete.
            for (int x = 0; x < c.byPixel; ++x) writer.putPixel(line[x]);
            for (int y = 0; y < 3; ++y) {
                if (whole) {
                    // No length is passed, so the array has to hold as many colours as the image
                    // is wide.
                    writer.putLine(line.data());
                } else {
                    for (const Color& p : line) writer.putPixel(p);
                }
            }
            ASSERT_TRUE(writer.close()) << console.out;
        };
        const std::string byPixel = dir.path(std::string("pixels ") + c.name + ".tga");
        const std::string byLine = dir.path(std::string("lines ") + c.name + ".tga");
        write(byPixel, false);
        write(byLine, true);
        EXPECT_EQ(readFile(byLine), readFile(byPixel));
        if (c.deep) {
            EXPECT_EQ(readFile(DeepLines::pathFor(byLine)), readFile(DeepLines::pathFor(byPixel)));
        }
    }
}

TEST_F(TgaWriterTest, SizesAreStoredLowByteFirst) {
    struct Case {
        int width, height;
        std::uint8_t w0, w1, h0, h1;
    };
    // 300 is 44 + 1 * 256 and 258 is 2 + 1 * 256. 32767 is 0x7FFF, the largest size that the
    // writer takes.
    for (Case c : {Case{300, 1, 44, 1, 1, 0}, Case{1, 258, 1, 0, 2, 1},
                   Case{32767, 32767, 0xFF, 0x7F, 0xFF, 0x7F}}) {
        auto h = buildTgaHeader(c.width, c.height);
        EXPECT_EQ(h[12], c.w0) << c.width;
        EXPECT_EQ(h[13], c.w1) << c.width;
        EXPECT_EQ(h[14], c.h0) << c.height;
        EXPECT_EQ(h[15], c.h1) << c.height;
    }
    TgaWriter writer(path, 300, 1, false, console);
    // Closing before any pixel succeeds and leaves the bare header, which a later resume can start
    // from.
    ASSERT_TRUE(writer.close());
    Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 18u);
    EXPECT_EQ(file[12], 44);
    EXPECT_EQ(file[13], 1);
}

TEST_F(TgaWriterTest, WidthOneWritesEveryPixelAsALine) {
    TgaWriter writer(path, 1, 3, false, console);
    for (int i = 1; i <= 3; ++i) {
        writer.putPixel(Color{});
        // A line is a single pixel here, so the file grows with every call: 21, 24 and 27 bytes.
        EXPECT_EQ(readFile(path).size(), 18u + 3 * i);
        EXPECT_EQ(writer.cursorY, i);
    }
    EXPECT_TRUE(writer.done);
}

// A line of 100 pixels is 300 bytes. With 750 body bytes, 750 / 300 leaves 2 whole lines, so
// writing goes on at 18 + 600 = 618, over the 150 bytes of the half line.
TEST_F(TgaWriterTest, ResumeContinuesAtTheFirstIncompleteLine) {
    struct Case {
        std::size_t body;  // bytes after the header
        int line;
        std::size_t offset;
    };
    // Two lines and half a line; three lines and part of a pixel; a bare header.
    for (Case c : {Case{2 * 300 + 150, 2, 618}, Case{3 * 300 + 2, 3, 918}, Case{0, 0, 18}}) {
        SCOPED_TRACE(c.body);
        const Bytes before = partialImage(100, 10, c.body);
        writeFile(path, before);
        {
            TgaWriter writer(path, 100, 10, true, console);
            ASSERT_TRUE(writer.isOk()) << console.out;
            EXPECT_EQ(writer.cursorX, 0);
            EXPECT_EQ(writer.cursorY, c.line);
            EXPECT_EQ(writer.resumeLine, c.line);
            EXPECT_FALSE(writer.done);
            putPixels(writer, 100, Color{1, 1, 1});
            EXPECT_EQ(writer.cursorY, c.line + 1);
            ASSERT_TRUE(writer.close());
        }
        Bytes after = readFile(path);
        // The new line covers the whole incomplete one, so the size is again a header and whole
        // lines: 918, 1218 and 318 bytes in the three cases.
        ASSERT_EQ(after.size(), c.offset + 300) << "the stray bytes are overwritten";
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + c.offset, after.begin()))
            << "whole lines are kept";
        // White is 255 in each channel, a value the old body never holds, so a stray byte left
        // over would be found.
        for (std::size_t i = c.offset; i < after.size(); ++i) ASSERT_EQ(after[i], 255) << i;
    }
    EXPECT_EQ(console.out, "");
}

// A body of 3301 bytes would make 11 lines, but the image has only 10. The writer must stop at 10,
// count the image as complete, and neither write nor cut off the tail.
TEST_F(TgaWriterTest, ResumingACompleteFileRendersNothing) {
    // Every line, and every line plus a stray tail.
    for (std::size_t body : {std::size_t{100 * 10 * 3}, std::size_t{100 * 10 * 3 + 301}}) {
        const Bytes before = partialImage(100, 10, body);
        writeFile(path, before);
        TgaWriter writer(path, 100, 10, true, console);
        ASSERT_TRUE(writer.isOk()) << console.out;
        EXPECT_TRUE(writer.done);
        EXPECT_EQ(writer.cursorY, 10);
        putPixels(writer, 200);
        EXPECT_TRUE(writer.close());
        EXPECT_EQ(readFile(path), before) << body;
    }
    EXPECT_EQ(console.out, "");
}

TEST_F(TgaWriterTest, ResumeOffsetsBeyondTwoGigabytes) {
    // A sparse file of a 32767-wide image with 25000 lines: the next line starts past 2^31.
    const std::uint64_t line = 32767ull * 3;
    // A line is 98301 bytes, so the offset is 2457525018, above 2147483648. It must be worked out
    // in 64 bits, as a 32-bit signed value would overflow.
    const std::uint64_t offset = 18 + line * 25000;
    ASSERT_GT(offset, 1ull << 31);
    {
        auto header = buildTgaHeader(32767, 32767);
        writeFile(path, Bytes(header.begin(), header.end()));
    }
    std::error_code error;
    // Lengthening the file leaves a hole that reads as zeros, with only the header really written.
    // The 5 extra bytes stand for a line that was cut short.
    std::filesystem::resize_file(path, offset + 5, error);
    if (error) GTEST_SKIP() << "no sparse file here: " << error.message();

    TgaWriter writer(path, 32767, 32767, true, console);
    ASSERT_TRUE(writer.isOk()) << console.out;
    EXPECT_EQ(writer.cursorY, 25000);
    putPixels(writer, 32767, Color{1, 1, 1});
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(std::filesystem::file_size(path), offset + line);

    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Starts one byte early, so that the two reads see the last byte of the hole and then the
    // first byte of the new white line.
    ASSERT_EQ(fseeko(f, static_cast<off_t>(offset - 1), SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(f), 0) << "the byte before the line is untouched";
    EXPECT_EQ(std::fgetc(f), 255) << "the line starts exactly at its offset";
    std::fclose(f);
    std::filesystem::remove(path);
}

// A file the writer did not write, as a resume of a 640 x 480 image finds it.
struct ForeignFile {
    const char* name;
    Bytes (*bytes)();
    const char* message;  // "@" stands for the file's name
};

// Part of a 640 x 480 image with header byte `at` set to `value`.
template <std::size_t at, std::uint8_t value>
Bytes changedImage() {
    // The 30 body bytes are far less than one line of 1920. Position and value are template
    // arguments so that changedImage<2, 10> is a plain function the table can point to; a
    // capturing lambda could not be used there.
    Bytes bytes = partialImage(640, 480, 30);
    bytes[at] = value;
    return bytes;
}

// The short row has 10 at byte 2, where this run's header has 2. That difference matters: a short
// file that matches the start of the header is resumed, as a later test shows.
const ForeignFile kForeignFiles[] = {
    {"short, and not the header this run writes",
     [] { return Bytes{0, 0, 10, 0, 0, 0, 0, 0, 0, 0}; },
     "\nCannot resume '@': it is 10 bytes long, shorter than the 18 bytes of a tgafile header\n"},
    {"other size", [] { return partialImage(320, 200, 900); },
     "\nCannot resume '@': it holds a 320x200 image, the parameter file asks for 640x480\n"},
    {"other type", changedImage<2, 10>, "image type 10 with 24 bits per pixel and descriptor 0x20"},
    {"other depth", changedImage<16, 32>, "image type 2 with 32 bits per pixel"},
    {"bottom-up", changedImage<17, 0>, "descriptor 0x00"},
    {"image id", changedImage<0, 4>, "header byte 0 is 4 where this program writes 0"},
};

class ResumedForeignFile : public TgaWriterTest,
                           public ::testing::WithParamInterface<ForeignFile> {};

TEST_P(ResumedForeignFile, IsRefusedAndLeftAlone) {
    const ForeignFile& c = GetParam();
    const Bytes bytes = c.bytes();
    writeFile(path, bytes);
    TgaWriter writer(path, 640, 480, true, console);
    EXPECT_FALSE(writer.isOk());
    // A whole line is offered and the writer closed after the refusal, because neither may touch
    // the file. The result of close is not checked here.
    putPixels(writer, 640);
    writer.close();
    std::string message = c.message;
    if (const std::size_t at = message.find('@'); at != std::string::npos) {
        message.replace(at, 1, path);
    }
    EXPECT_NE(console.notes.find(message), std::string::npos) << console.notes;
    EXPECT_EQ(console.out, "") << "on standard error, beside the fixed console text";
    EXPECT_EQ(readFile(path), bytes) << "the file is left exactly as it was";
}

INSTANTIATE_TEST_SUITE_P(TgaWriter, ResumedForeignFile, ::testing::ValuesIn(kForeignFiles),
                         NamedCase());

// A kill in the first milliseconds leaves part of the header: nothing of an image is lost, and
// the resume renders it from the start.
TEST_F(TgaWriterTest, ResumingAPartOfItsOwnHeaderStartsTheImage) {
    const TgaHeaderBytes header = buildTgaHeader(640, 480);
    // The lengths cover an empty file, a cut between the two width bytes at 13, and a header that
    // lacks only its last byte.
    for (std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{13}, std::size_t{17}}) {
        SCOPED_TRACE(kept);
        writeFile(path, Bytes(header.begin(), header.begin() + kept));
        console.notes.clear();
        TgaWriter writer(path, 640, 480, true, console);
        ASSERT_TRUE(writer.isOk()) << console.notes;
        EXPECT_EQ(writer.cursorY, 0);
        putPixels(writer, 640);
        EXPECT_TRUE(writer.close());
        const Bytes bytes = readFile(path);
        // One line of 640 pixels is 1920 bytes, so the file has 1938. The size also shows that the
        // missing header bytes were filled in before the line.
        ASSERT_EQ(bytes.size(), 18u + 640 * 3);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    }
    // Of another size, the same bytes are another image's: refused as before.
    const TgaHeaderBytes other = buildTgaHeader(320, 200);
    // Fourteen bytes are needed to tell the two images apart: both headers start with the same 12
    // bytes and first differ in the width, 320 against 640.
    const Bytes part(other.begin(), other.begin() + 14);
    writeFile(path, part);
    TgaWriter writer(path, 640, 480, true, console);
    EXPECT_FALSE(writer.isOk());
    EXPECT_EQ(readFile(path), part);
}

// Each failure to open gives a fixed text in out and the system's reason in notes. A missing file
// and one that may not be written both count as read problems when resuming; only a new file
// reports a write problem.
TEST_F(TgaWriterTest, FilesThatCannotBeOpenedAreReported) {
    TgaWriter missing(path, 4, 2, true, console);
    EXPECT_FALSE(missing.isOk());
    EXPECT_EQ(console.out, "\nProblem reading tgafile from disk: " + path + "\n");
    EXPECT_EQ(console.notes, path + ": No such file or directory\n") << "why, on standard error";
    EXPECT_FALSE(std::filesystem::exists(path)) << "resuming never creates the file";

    console.out.clear();
    console.notes.clear();
    const std::string nowhere = dir.path("no/such/dir.tga");
    TgaWriter uncreatable(nowhere, 4, 2, false, console);
    EXPECT_FALSE(uncreatable.isOk());
    EXPECT_EQ(console.out, "\nProblem writing tgafile to disk: " + nowhere + "\n");
    EXPECT_EQ(console.notes, nowhere + ": No such file or directory\n");

    // A file to resume that can be read but not written: the fixed text of a resume that
    // cannot open its file.
    if (geteuid() == 0) return;  // root writes any file
    // The header fits this image, so the permission is the only thing left that can stop the
    // resume.
    writeFile(path, partialImage(4, 2, 1));
    ::chmod(path.c_str(), 0444);
    console.out.clear();
    console.notes.clear();
    TgaWriter readOnly(path, 4, 2, true, console);
    EXPECT_FALSE(readOnly.isOk());
    EXPECT_EQ(console.out, "\nProblem reading tgafile from disk: " + path + "\n");
    EXPECT_EQ(console.notes, path + ": Permission denied\n");
}

TEST_F(TgaWriterTest, SizesOutsideTheFileFormatAreRefused) {
    // The cases are zero in each direction, one more than the largest size 32767, and a negative
    // height. Each must be refused before the file is created, which the last check of the loop
    // confirms.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{32768, 1}, std::pair{1, -3}}) {
        console.notes.clear();
        TgaWriter writer(path, w, h, false, console);
        EXPECT_FALSE(writer.isOk()) << w << "x" << h;
        EXPECT_NE(console.notes.find(path), std::string::npos);
        EXPECT_EQ(console.out, "");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// A device or a FIFO is no image that -continue could resume, and opening a FIFO to write would
// wait for a reader: neither is written (a full disk is tried on a small file system instead).
TEST_F(TgaWriterTest, ADeviceOrAFifoIsRefusedUnwritten) {
    const std::string fifo = dir.path("fifo.tga");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The loop variable hides the fixture's path. Both values of resume are tried, because a new
    // file and a resumed one have to refuse these alike.
    for (const std::string& path : {std::string("/dev/full"), fifo}) {
        for (bool resume : {false, true}) {
            SCOPED_TRACE(path + (resume ? " resumed" : ""));
            console.notes.clear();
            TgaWriter writer(path, 4, 2, resume, console);
            EXPECT_FALSE(writer.isOk());
            EXPECT_NE(console.notes.find(path + ": it is not a regular file"), std::string::npos)
                << console.notes;
        }
    }
    // The FIFO must still be there and still be one, so the refusal did not replace it by a plain
    // file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// Runs in a child process whose file size limit lets the header, one line of 100 pixels and
// a third of the next reach the disk; exits with 0 when the writer saw the failure.
[[noreturn]] void writeUntilTheLimit(const std::string& path) {
    // By default this signal would end the process. Ignored, it lets the write fail with "File too
    // large", which the writer can then report.
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t bytes = 18 + 300 + 100;
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordingConsole console;
    TgaWriter writer(path, 100, 5, false, console);
    for (int i = 0; i < 200; ++i) writer.putPixel(Color{});
    // The writer opened its file, so isOk stays true while failed turns true. Only the first line
    // counts, since the second was cut after 100 of its 300 bytes.
    const bool seen = writer.isOk() && writer.failed() && writer.cursorY == 1;
    const bool closeFailed = !writer.close();
    std::fprintf(stderr, "%s", console.notes.c_str());
    // Leaves at once, without destructors or exit handlers. The notes went to stderr before, where
    // the parent matches them against its pattern.
    std::_Exit(seen && closeFailed ? 0 : 1);
}

TEST_F(TgaWriterTest, AFailedLineStopsTheWriterAndKeepsTheLinesBefore) {
    EXPECT_EXIT(writeUntilTheLimit(path), ::testing::ExitedWithCode(0),
                "Problem writing tgafile to disk: .*out.tga \\(File too large\\)");

    // The limit applied only to the child, and its file stays on disk. The 100 bytes of the cut
    // line are left in place; the resume below counts 400 / 300 = 1 whole line and goes on from
    // there.
    EXPECT_EQ(readFile(path).size(), 18u + 300 + 100);
    TgaWriter resumed(path, 100, 5, true, console);
    ASSERT_TRUE(resumed.isOk()) << console.out;
    EXPECT_EQ(resumed.cursorY, 1) << "the cut line is rendered again";
}

TEST_F(TgaWriterTest, AStopKeepsTheCompletedLinesAndTakesNoMore) {
    TgaWriter writer(path, 3, 3, false, console);
    putPixels(writer, 3);
    requestBreak();
    // Raising the flag does not stop the writer, so this second line is still taken and written.
    // Only stopForBreak below changes its state.
    putPixels(writer, 3);
    EXPECT_FALSE(writer.interrupted()) << "the break flag is the renderer's to poll";
    writer.stopForBreak();
    EXPECT_TRUE(writer.interrupted());
    EXPECT_FALSE(writer.done);
    EXPECT_EQ(writer.cursorY, 2);
    EXPECT_EQ(readFile(path).size(), 18u + 18) << "the completed lines are on disk";

    clearBreak();
    // The writer keeps its stop even though the flag is clear again, so these pixels are dropped.
    putPixels(writer, 6);
    EXPECT_EQ(writer.cursorX, 0);
    EXPECT_EQ(writer.cursorY, 2);
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(writer.interrupted()) << "closing keeps what stopped it";
    EXPECT_EQ(readFile(path).size(), 18u + 18) << "header and whole lines only";
    EXPECT_FALSE(writer.failed());

    TgaWriter resumed(path, 3, 3, true, console);
    EXPECT_EQ(resumed.cursorY, 2);
}

// A stop that comes after the last pixel must not turn a finished image into an interrupted one,
// so the state stays complete.
TEST_F(TgaWriterTest, AStopAfterTheLastLineLeavesTheImageComplete) {
    TgaWriter writer(path, 2, 1, false, console);
    putPixels(writer, 2);
    writer.stopForBreak();
    EXPECT_TRUE(writer.done);
    EXPECT_FALSE(writer.interrupted()) << "nothing was left to stop";
    EXPECT_EQ(writer.currentState(), TgaWriter::State::complete);
}

// Asks the shell whether it can find the tool and throws its output away, so that a missing
// program skips the test instead of failing it.
bool onPath(const char* tool) {
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Returns only what the command prints on standard output, and an empty string if the pipe cannot
// be opened. The exit status is not passed on, so a failed command shows only by its text.
std::string run(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    // A line longer than the buffer arrives in several pieces, which are simply joined.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

TEST_F(TgaWriterTest, ImageMagickReadsTheSizeAndTheTopLineFirst) {
    if (!onPath("identify") || !onPath("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    TgaWriter writer(path, 3, 2, false, console);
    // The six pixels fill the 3 x 2 image with red first, four black ones, and blue last. A reader
    // that took the lines bottom first would show red in the lower line.
    writer.putPixel(Color{1, 0, 0});  // top left: red
    for (int i = 0; i < 4; ++i) writer.putPixel(Color{0, 0, 0});
    writer.putPixel(Color{0, 0, 1});  // bottom right: blue
    ASSERT_TRUE(writer.close());

    EXPECT_EQ(run("identify -format '%m %wx%h %[orientation]' '" + path + "'"), "TGA 3x2 TopLeft");
    // Pixels as displayed, whatever order the file stores them in.
    const std::string show = "convert '" + path + "' -auto-orient -crop ";
    std::string topLeft = run(show + "1x1+0+0 txt:-");
    EXPECT_NE(topLeft.find("#FF0000"), std::string::npos) << topLeft;
    std::string bottomRight = run(show + "1x1+2+1 txt:-");
    EXPECT_NE(bottomRight.find("#0000FF"), std::string::npos) << bottomRight;
}

}  // namespace
}  // namespace zantir
