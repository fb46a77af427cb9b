// The contact sheet of a sequence: which frames it shows, where, and how they are shrunk.
#include "video/contact_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/tga_format.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// A frame whose every channel byte is `value` plus its x, y and channel.
FramePixels frame(int width, int height, int value) {
    FramePixels f{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                f.bgr.push_back(static_cast<std::uint8_t>(value + x + 10 * y + c));
        }
    }
    return f;
}

TEST(ContactSheet, FramesAreShrunkByTheMeanOfTheirBlocksAndLaidInRows) {
    const std::vector<FramePixels> frames = {frame(5, 4, 0), frame(5, 4, 100), frame(5, 4, 200)};
    const FramePixels sheet = layContactSheet(frames, 2, 2);
    // 2 x 2 blocks of a 5 x 4 frame: 2 x 2 pixels each (the odd column dropped); 2 rows.
    ASSERT_EQ(sheet.width, 4);
    ASSERT_EQ(sheet.height, 4);
    auto at = [&](int x, int y, int c) {
        return static_cast<int>(sheet.bgr[(static_cast<std::size_t>(y) * 4 + x) * 3 + c]);
    };
    // Each pixel the rounded mean of its block: x 0-1, y 0-1 of the first frame holds 0, 1, 10
    // and 11 in blue (mean 5.5, rounded up to 6); x 2-3, y 2-3 holds 24, 25, 34, 35 in red.
    EXPECT_EQ(at(0, 0, 0), 6);
    EXPECT_EQ(at(1, 1, 2), 30);
    EXPECT_EQ(at(2, 0, 0), 106) << "the second frame beside the first";
    EXPECT_EQ(at(0, 2, 1), 207) << "the third below the first";
    EXPECT_EQ(at(3, 3, 0), 0) << "the empty place of a short last row stays black";

    EXPECT_EQ(sheetFrames(5, 16), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sheetFrames(100, 4), (std::vector<int>{0, 33, 66, 99}));
    EXPECT_EQ(sheetFrames(17, 16).back(), 16);
}

TEST(ContactSheet, TheSheetOfASequenceIsAPngOfItsChosenFrames) {
    TempDir dir;
    std::vector<std::string> files;
    for (int k = 0; k < 20; ++k) {
        std::string name = "f";
        name += std::to_string(k);
        files.push_back(dir.path(name + ".tga"));
        const FramePixels f = frame(700, 10, k);
        std::ofstream out(files.back(), std::ios::binary);
        const TgaHeaderBytes header = buildTgaHeader(700, 10);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        out.write(reinterpret_cast<const char*>(f.bgr.data()),
                  static_cast<std::streamsize>(f.bgr.size()));
    }
    RecordingConsole console;
    const std::string sheet = dir.path("sheet.png");
    ASSERT_TRUE(writeContactSheet(files, sheet, 0, console)) << console.out;
    // 16 frames, 4 to a row, each 700 / 3 = 233 pixels across (at most 320), 10 / 3 = 3 high.
    const std::vector<unsigned char> png = readBytes(sheet);
    ASSERT_GT(png.size(), 24u);
    auto be32 = [&](std::size_t at) {
        return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), 233 * 4);
    EXPECT_EQ(be32(20), 3 * 4);

    // A frame cut short: no sheet, and the one there stays.
    std::filesystem::resize_file(files[19], 100);
    EXPECT_FALSE(writeContactSheet(files, sheet, 0, console));
    EXPECT_NE(console.out.find("is not a complete frame"), std::string::npos) << console.out;
    EXPECT_EQ(readBytes(sheet), png);
    EXPECT_FALSE(temporaryLeftBeside(sheet));
}

}  // namespace
}  // namespace zantir
