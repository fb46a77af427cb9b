#include "image/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/deep_lines.h"
#include "image/tga_format.h"
#include "image/tga_writer.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

struct PngImage {
    bool read = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // top line first
};

// Reads a PNG through libpng's own reader as 8-bit RGB.
PngImage readPng(const std::string& name) {
    PngImage result;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, name.c_str())) return result;
    image.format = PNG_FORMAT_RGB;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    result.read = png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return result;
}

// A TGA written by the output writer, every channel of every pixel distinct from its
// neighbours, so that swapped channels, lines or columns all show.
std::string writePattern(const std::string& name, int width, int height) {
    RecordingConsole console;
    TgaWriter tga(name, width, height, false, console);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            tga.putPixel(Color{((x * 7 + y) % 256) / 255.0f, ((y * 11 + 3) % 256) / 255.0f,
                               ((x * y + 128) % 256) / 255.0f});
        }
    }
    EXPECT_TRUE(tga.close()) << console.out;
    return name;
}

void expectSamePixels(const std::string& tgaFile, const std::string& pngFile) {
    const std::vector<unsigned char> tga = readBytes(tgaFile);
    ASSERT_GE(tga.size(), std::size_t{kTgaHeaderBytes});
    const TgaHeader header = parseTgaHeader(tga.data());
    const int width = header.width;
    const int height = header.height;
    const PngImage png = readPng(pngFile);
    ASSERT_TRUE(png.read) << pngFile;
    ASSERT_EQ(png.width, width);
    ASSERT_EQ(png.height, height);
    ASSERT_EQ(tga.size(), kTgaHeaderBytes + png.rgb.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
            const unsigned char* bgr = &tga[kTgaHeaderBytes + at];
            const std::uint8_t* rgb = &png.rgb[at];
            ASSERT_TRUE(rgb[0] == bgr[2] && rgb[1] == bgr[1] && rgb[2] == bgr[0])
                << "pixel " << x << "," << y;
        }
    }
}

TEST(PngWriter, CopiesEveryPixelOfTheTga) {
    TempDir dir;
    for (auto [width, height] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{300, 2}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::string tga = writePattern(dir.path("image.tga"), width, height);
        std::string png = dir.path("image.png");
        RecordingConsole console;
        ASSERT_TRUE(writePngFromTga(tga, png, console)) << console.out;
        EXPECT_EQ(console.out, "");
        expectSamePixels(tga, png);
        EXPECT_FALSE(temporaryLeftBeside(png));
    }
}

TEST(PngWriter, ReplacesAnEarlierPng) {
    TempDir dir;
    std::string png = dir.path("image.png");
    writeBytes(png, {'o', 'l', 'd'});
    std::string tga = writePattern(dir.path("image.tga"), 5, 4);
    RecordingConsole console;
    ASSERT_TRUE(writePngFromTga(tga, png, console)) << console.out;
    expectSamePixels(tga, png);
}

TEST(PngWriter, WritesThroughASymbolicLinkAndKeepsIt) {
    TempDir dir;
    const std::string tga = writePattern(dir.path("image.tga"), 5, 4);
    for (bool targetExists : {false, true}) {
        SCOPED_TRACE(targetExists ? "existing target" : "new target");
        const std::string target = dir.path(targetExists ? "old.png" : "new.png");
        if (targetExists) writeBytes(target, {'o', 'l', 'd'});
        const std::string link = dir.path(targetExists ? "old-link.png" : "new-link.png");
        std::filesystem::create_symlink(target, link);
        RecordingConsole console;
        ASSERT_TRUE(writePngFromTga(tga, link, console)) << console.out;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        expectSamePixels(tga, target);
        EXPECT_FALSE(temporaryLeftBeside(target));
    }
}

// Another user who can write to the directory plants links where a temporary file could go:
// none of them is followed, and their targets keep their bytes.
TEST(PngWriter, NeverFollowsALinkPlantedForTheTemporaryFile) {
    TempDir dir;
    const std::string tga = writePattern(dir.path("image.tga"), 5, 4);
    const std::string victim = dir.path("victim");
    writeBytes(victim, {'k', 'e', 'e', 'p'});
    const std::string png = dir.path("image.png");
    for (const char* suffix : {".tmp", ".tmp.XXXXXX", ".tmp.000000"}) {
        std::filesystem::create_symlink(victim, png + suffix);
    }
    RecordingConsole console;
    ASSERT_TRUE(writePngFromTga(tga, png, console)) << console.out;
    expectSamePixels(tga, png);
    EXPECT_TRUE(readBytes(victim) == std::vector<unsigned char>({'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(std::filesystem::is_symlink(png + ".tmp"));
}

// The pattern also with its 16-bit lines, as the writer keeps them for OUTPUT_PNGBITS 16.
std::string writeDeepPattern(const std::string& name, int width, int height) {
    RecordingConsole console;
    TgaWriter tga(name, width, height, false, console);
    EXPECT_TRUE(tga.keepDeepLines(false)) << console.out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) tga.putPixel(Color{x / 7.0f, y / 5.0f, 0.25f});
    }
    EXPECT_TRUE(tga.close()) << console.out;
    return name;
}

// An image, its 16-bit lines and the files a PNG fails on, in a directory of their own: "@"
// in a case's names and reason stands for that directory.
struct PngFailureFixture : ::testing::Test {
    TempDir dir;
    std::string tga = dir.path("image.tga");
    std::vector<unsigned char> whole;
    std::vector<unsigned char> lines;  // the 16-bit lines of the image

    void SetUp() override {
        writeDeepPattern(tga, 6, 4);
        whole = readBytes(tga);
        lines = readBytes(DeepLines::pathFor(tga));
        ASSERT_EQ(lines.size(), DeepLines::kHeaderBytes + 6 * 4 * 6);
        // An interrupted render: 2 of 4 lines.
        writeBytes(in("@/cut.tga"),
                   std::vector<unsigned char>(whole.begin(), whole.begin() + 18 + 2 * 18 + 5));
        std::vector<unsigned char> flipped = whole;
        flipped[17] = 0;
        writeBytes(in("@/bottom.tga"), flipped);
        writeBytes(in("@/stub.tga"), std::vector<unsigned char>(whole.begin(), whole.begin() + 10));
        std::filesystem::create_directory(in("@/taken.png"));
        ASSERT_EQ(mkfifo(in("@/fifo.png").c_str(), 0600), 0);
        std::filesystem::create_symlink(tga, in("@/link.png"));
        writeBytes(in("@/cut.rgb16"), std::vector<unsigned char>(lines.begin(), lines.end() - 1));
        std::vector<unsigned char> otherLines = lines;
        otherLines[8] = 7;  // another width
        writeBytes(in("@/other.rgb16"), otherLines);
    }
    std::string in(std::string text) const {
        const std::string base = std::filesystem::path(dir.path("x")).parent_path().string();
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            text.replace(at, 1, base);
            at += base.size();
        }
        return text;
    }
};

struct PngFailure {
    const char* name;
    const char* tga;
    const char* png;
    const char* deep;    // the 16-bit lines it is made from; empty: from the TGA's 8 bits
    const char* reason;  // what the message says after the PNG's name
};

const PngFailure kPngFailures[] = {
    {"a missing directory", "@/image.tga", "@/missing/image.png", "",
     "(its directory @/missing does not exist)"},
    // A directory, a device or a FIFO would be replaced by a plain file.
    {"a directory", "@/image.tga", "@/taken.png", "", "(it exists and is not a regular file)"},
    {"a device", "@/image.tga", "/dev/null", "", "(it exists and is not a regular file)"},
    {"a FIFO", "@/image.tga", "@/fifo.png", "", "(it exists and is not a regular file)"},
    {"no TGA", "@/none.tga", "@/a.png", "", "(cannot read @/none.tga: No such file or directory)"},
    {"a TGA cut short", "@/cut.tga", "@/a.png", "",
     "(@/cut.tga holds 2 of the 4 lines of the image)"},
    {"a TGA bottom line first", "@/bottom.tga", "@/a.png", "",
     "(@/bottom.tga is not a 24-bit top-first tgafile as this program writes)"},
    {"a TGA shorter than its header", "@/stub.tga", "@/a.png", "",
     "(@/stub.tga is not a 24-bit top-first tgafile as this program writes)"},
    // Writing over the TGA would take away the file that resumption works from.
    {"the TGA", "@/image.tga", "@/image.tga", "", "(it is the tgafile @/image.tga itself)"},
    {"a link to the TGA", "@/image.tga", "@/link.png", "",
     "(it is the tgafile @/image.tga itself)"},
    {"the TGA by another path", "@/image.tga", "@/sub/../image.tga", "",
     "(it is the tgafile @/image.tga itself)"},
    // Sixteen bits need the whole image's lines.
    {"no 16-bit lines", "@/image.tga", "@/a.png", "@/none.rgb16",
     "(cannot read @/none.rgb16: No such file or directory)"},
    {"16-bit lines cut short", "@/image.tga", "@/a.png", "@/cut.rgb16",
     "(@/cut.rgb16 does not hold the whole image's 16-bit lines)"},
    {"16-bit lines of another width", "@/image.tga", "@/a.png", "@/other.rgb16",
     "(@/other.rgb16 does not hold the whole image's 16-bit lines)"},
    {"the 16-bit lines", "@/image.tga", "@/image.tga.rgb16", "@/image.tga.rgb16",
     "(it is the 16-bit lines file @/image.tga.rgb16 itself)"},
};

class FailingPng : public PngFailureFixture, public ::testing::WithParamInterface<PngFailure> {};

TEST_P(FailingPng, IsReportedAndLeavesNoPngAndEveryInputAsItWas) {
    const PngFailure& c = GetParam();
    const std::string png = in(c.png);
    RecordingConsole console;
    EXPECT_FALSE(writePngFromTga(in(c.tga), png, console, in(c.deep)));
    EXPECT_EQ(console.notes,
              "\nProblem writing pngfile to disk: " + png + " " + in(c.reason) + "\n");
    EXPECT_EQ(console.out, "") << "on standard error, beside the fixed console text";
    EXPECT_FALSE(temporaryLeftBeside(png));
    const bool existed = png == tga || png == in("@/link.png") || png == in("@/image.tga.rgb16") ||
                         png.find("..") != std::string::npos;
    if (!existed) {
        EXPECT_FALSE(std::filesystem::is_regular_file(png));
    }
    EXPECT_TRUE(readBytes(tga) == whole) << "the TGA is never changed";
    EXPECT_TRUE(readBytes(DeepLines::pathFor(tga)) == lines) << "nor its 16-bit lines";
}

INSTANTIATE_TEST_SUITE_P(PngWriter, FailingPng, ::testing::ValuesIn(kPngFailures), NamedCase());

TEST_F(PngFailureFixture, SixteenBitsAreWrittenFromTheWholeImagesLines) {
    RecordingConsole console;
    EXPECT_TRUE(writePngFromTga(tga, dir.path("fine.png"), console, DeepLines::pathFor(tga)))
        << console.out;
    const std::vector<unsigned char> png = readBytes(dir.path("fine.png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[24], 16) << "the bit depth in the PNG header";
}

// Writes the PNG under a file size limit that stops it half way, and exits with 0 when that was
// reported as a failure and left no file behind.
[[noreturn]] void writeBeyondTheSizeLimit(const std::string& tga, const std::string& png) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
    const rlimit limit{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordingConsole console;
    const bool written = writePngFromTga(tga, png, console);
    std::fputs(console.notes.c_str(), stderr);
    const bool leftovers = std::filesystem::exists(png) || temporaryLeftBeside(png);
    std::exit(!written && !leftovers ? 0 : 1);
}

// Goes through libpng's error path, which leaves the encoder by longjmp.
TEST(PngWriterDeathTest, AWriteFailingMidwayIsReportedWithItsReason) {
    TempDir dir;
    const std::string tga = writePattern(dir.path("big.tga"), 400, 300);
    const std::string png = dir.path("big.png");
    EXPECT_EXIT(writeBeyondTheSizeLimit(tga, png), ::testing::ExitedWithCode(0),
                "Problem writing pngfile to disk: .*big.png \\(File too large\\)");
}

}  // namespace
}  // namespace zantir
