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

TEST(PngWriter, SixteenBitsNeedTheWholeImagesLines) {
    TempDir dir;
    const std::string tga = writeDeepPattern(dir.path("image.tga"), 6, 4);
    const std::string deep = DeepLines::pathFor(tga);
    const std::vector<unsigned char> lines = readBytes(deep);
    ASSERT_EQ(lines.size(), DeepLines::kHeaderBytes + 6 * 4 * 6);
    {
        RecordingConsole console;
        EXPECT_TRUE(writePngFromTga(tga, dir.path("fine.png"), console, deep)) << console.out;
    }
    const std::string cut = dir.path("cut.rgb16");
    writeBytes(cut, std::vector<unsigned char>(lines.begin(), lines.end() - 1));
    const std::string other = dir.path("other.rgb16");
    std::vector<unsigned char> otherLines = lines;
    otherLines[8] = 7;  // another width
    writeBytes(other, otherLines);
    struct Case {
        std::string deep;
        std::string png;
        std::string reason;
    };
    const Case cases[] = {
        {dir.path("none.rgb16"), dir.path("a.png"),
         "(cannot read " + dir.path("none.rgb16") + ": No such file or directory)"},
        {cut, dir.path("a.png"), "(" + cut + " does not hold the whole image's 16-bit lines)"},
        {other, dir.path("a.png"), "(" + other + " does not hold the whole image's 16-bit lines)"},
        {deep, deep, "(it is the 16-bit lines file " + deep + " itself)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deep + " -> " + c.png);
        RecordingConsole console;
        EXPECT_FALSE(writePngFromTga(tga, c.png, console, c.deep));
        EXPECT_EQ(console.notes,
                  "\nProblem writing pngfile to disk: " + c.png + " " + c.reason + "\n");
        EXPECT_EQ(console.out, "");
        EXPECT_FALSE(temporaryLeftBeside(c.png));
    }
    EXPECT_TRUE(readBytes(deep) == lines) << "the 16-bit lines are never changed";
}

TEST(PngWriter, FailuresAreReportedAndLeaveNoPng) {
    TempDir dir;
    const std::string tga = writePattern(dir.path("image.tga"), 6, 4);
    const std::vector<unsigned char> whole = readBytes(tga);

    const std::string cut = dir.path("cut.tga");  // an interrupted render: 2 of 4 lines
    writeBytes(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + 18 + 2 * 18 + 5));
    const std::string bottomFirst = dir.path("bottom.tga");
    std::vector<unsigned char> flipped = whole;
    flipped[17] = 0;
    writeBytes(bottomFirst, flipped);
    const std::string stub = dir.path("stub.tga");
    writeBytes(stub, std::vector<unsigned char>(whole.begin(), whole.begin() + 10));
    std::filesystem::create_directory(dir.path("taken.png"));
    const std::string fifo = dir.path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string linkToTga = dir.path("link.png");
    std::filesystem::create_symlink(tga, linkToTga);

    struct Case {
        std::string tga;
        std::string png;
        std::string reason;  // what the message says after the PNG's name
    };
    const Case cases[] = {
        {tga, dir.path("missing/image.png"),
         "(its directory " + dir.path("missing") + " does not exist)"},
        // A directory, a device or a FIFO would be replaced by a plain file.
        {tga, dir.path("taken.png"), "(it exists and is not a regular file)"},
        {tga, "/dev/null", "(it exists and is not a regular file)"},
        {tga, fifo, "(it exists and is not a regular file)"},
        {dir.path("none.tga"), dir.path("a.png"),
         "(cannot read " + dir.path("none.tga") + ": No such file or directory)"},
        {cut, dir.path("a.png"), "(" + cut + " holds 2 of the 4 lines of the image)"},
        {bottomFirst, dir.path("a.png"),
         "(" + bottomFirst + " is not a 24-bit top-first tgafile as this program writes)"},
        {stub, dir.path("a.png"),
         "(" + stub + " is not a 24-bit top-first tgafile as this program writes)"},
        // Writing over the TGA would take away the file that resumption works from.
        {tga, tga, "(it is the tgafile " + tga + " itself)"},
        {tga, linkToTga, "(it is the tgafile " + tga + " itself)"},
        {tga, dir.path("sub/../image.tga"), "(it is the tgafile " + tga + " itself)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tga + " -> " + c.png);
        RecordingConsole console;
        EXPECT_FALSE(writePngFromTga(c.tga, c.png, console));
        EXPECT_EQ(console.notes,
                  "\nProblem writing pngfile to disk: " + c.png + " " + c.reason + "\n");
        EXPECT_EQ(console.out, "") << "on standard error, beside the fixed console text";
        EXPECT_FALSE(temporaryLeftBeside(c.png));
        if (c.png != tga && c.png != linkToTga && c.png.find("..") == std::string::npos) {
            EXPECT_FALSE(std::filesystem::is_regular_file(c.png));
        }
    }
    EXPECT_TRUE(readBytes(tga) == whole) << "the TGA is never changed";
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
