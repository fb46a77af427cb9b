/*
 * Checks how a SphericalMap reads a 24-bit TGA texture and blends its texels, including reads past
 * the end of a row and past the data. textureBytes builds a file in memory, the fixture's load
 * writes it to one temporary path and constructs a map from it, and the tests compare sample and
 * lookup with colours worked out by hand. Problems are read back from the recording console, where
 * out holds the fixed text and notes the messages for standard error. That console lasts for a
 * whole test, so messages of several loads add up unless the test clears them.
 */
#include "image/texture_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image/spherical_map.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fields stand in the order the file stores them, so Bgr{0, 51, 102} is blue 0, green 51 and
// red 102, the reverse of a Color.
struct Bgr {
    std::uint8_t b, g, r;
};

// An uncompressed 24-bit TGA whose texel (x, y) is texel(x, y), row 0 stored first.
Bytes textureBytes(int width, int height, const std::function<Bgr(int, int)>& texel) {
    // These twelve bytes fill offsets 0 to 11, with the image type 2 at offset 2. The pushes below
    // then put the width at 12 and 13, the height at 14 and 15, the depth at 16 and the descriptor
    // at 17; later tests patch the header by these offsets.
    Bytes bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bytes.push_back(static_cast<std::uint8_t>(width & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(width >> 8));
    bytes.push_back(static_cast<std::uint8_t>(height & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(height >> 8));
    bytes.push_back(24);
    bytes.push_back(0x20);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Bgr t = texel(x, y);
            bytes.insert(bytes.end(), {t.b, t.g, t.r});
        }
    }
    return bytes;
}

// Red channel bytes of a 3 x 3 texture; green and blue are 0.
constexpr std::uint8_t kRed3x3[3][3] = {{51, 102, 204}, {255, 153, 51}, {102, 17, 34}};

// The table is indexed by row and then column: texel (2, 0) is 204 and texel (0, 2) is 102.
Bytes redTexture3x3() {
    return textureBytes(3, 3, [](int x, int y) { return Bgr{0, 0, kRed3x3[y][x]}; });
}

// Compares without a tolerance, because both colours should come from the same texels and weights.
// A NaN channel would fail even against itself.
void expectSame(const Color& a, const Color& b) {
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
}

struct TextureMapTest : ::testing::Test {
    // Overwrites the fixture's one file, so after several loads only the last bytes are on disk.
    SphericalMap load(const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // The stream is still in scope while the map reads the file. Without this close, bytes
        // could still sit in its buffer and the map would see a short file.
        out.close();
        return SphericalMap(path, console);
    }

    // Must stay declared before path, whose initializer calls it.
    TempDir dir;
    std::string path = dir.path("texture.tga");
    RecordingConsole console;
};

TEST_F(TextureMapTest, UniformTextureGivesTwiceItsColour) {
    SphericalMap map = load(textureBytes(5, 4, [](int, int) { return Bgr{0, 51, 102}; }));
    ASSERT_TRUE(map.isOk()) << console.out;
    EXPECT_EQ(map.width, 5);
    EXPECT_EQ(map.height, 4);
    for (auto [u, v] :
         {std::pair{0.0, 0.0}, std::pair{0.3, 0.6}, std::pair{0.5, 0.5}, std::pair{0.9, 0.1}}) {
        Color c = map.sample(u, v);
        EXPECT_FLOAT_EQ(c.r, 0.8f) << u << "," << v;
        EXPECT_FLOAT_EQ(c.g, 0.4f) << u << "," << v;
        EXPECT_EQ(c.b, 0.0f) << u << "," << v;
    }
    EXPECT_EQ(console.out, "");
}

// A coordinate is scaled by the size less one: u = 0.25 on a width of 3 gives 0.5, so column 0 and
// fu = 0.5. The first case then adds up to 0.1 + 0.2 + 0 + 0.6 = 0.9. At a whole position the
// fraction is 0, and the texel one column further takes the full weight.
TEST_F(TextureMapTest, WeightsFavourTheLowerColumnAndAddUpToTwo) {
    SphericalMap map = load(redTexture3x3());
    ASSERT_TRUE(map.isOk()) << console.out;
    struct Case {
        double u, v;
        float red;  // T00 * fu + T10 * (1 - fu) + T01 * fv + T11 * (1 - fv)
    };
    for (Case c : {
             Case{0.25, 0.0, 0.5f * 0.2f + 0.5f * 0.4f + 0.0f * 1.0f + 1.0f * 0.6f},  // fu = 0.5
             Case{0.5, 0.0, 0.0f * 0.4f + 1.0f * 0.8f + 0.0f * 0.6f + 1.0f * 0.2f},   // ix = 1
             Case{0.0, 0.25, 0.0f * 0.2f + 1.0f * 0.4f + 0.5f * 1.0f + 0.5f * 0.6f},  // fv = 0.5
         }) {
        Color got = map.sample(c.u, c.v);
        EXPECT_FLOAT_EQ(got.r, c.red) << c.u << "," << c.v;
    }
}

TEST_F(TextureMapTest, BlendIsRoundedToSinglePrecisionInOrder) {
    // 4 x 4 at (0.3, 0.7): su = 0.8999999999999999, sv = 2.0999999999999996, so ix = 0,
    // iy = 2 and weights with no short binary form; summing in double gives another float.
    const std::uint8_t red[4] = {1, 1, 183, 137};  // T00, T10, T01, T11
    // Only columns 0 and 1 of rows 2 and 3 are blended here; texel (1, 3), for example, takes
    // red[3] = 137.
    SphericalMap map = load(textureBytes(4, 4, [&](int x, int y) {
        if (x < 2 && y >= 2) return Bgr{0, 0, red[(y - 2) * 2 + x]};
        return Bgr{0, 0, 0};
    }));
    ASSERT_TRUE(map.isOk()) << console.out;
    // The fractions are worked out in double and each weight is narrowed to float before it is
    // multiplied. The order of the four additions matters too, since the sum is rounded after each
    // one.
    const double fu = 0.3 * 3;
    const double fv = 0.7 * 3 - 2;
    float expected = (red[0] / 255.0f) * static_cast<float>(fu);
    expected += (red[1] / 255.0f) * static_cast<float>(1.0 - fu);
    expected += (red[2] / 255.0f) * static_cast<float>(fv);
    expected += (red[3] / 255.0f) * static_cast<float>(1.0 - fv);
    EXPECT_EQ(map.sample(0.3, 0.7).r, expected);
    // Pins the sum built above to a literal, so that a change in how the test itself is evaluated
    // also shows.
    EXPECT_EQ(expected, 0.559215665f);
}

TEST_F(TextureMapTest, BordersReadPastTheRowAndTheData) {
    SphericalMap map = load(redTexture3x3());
    ASSERT_TRUE(map.isOk());
    // u = 1: ix = 2, fu = 0. T10 is the first texel of the next row (102), T11 lies past the
    // data and is white; both take weight 1.
    Color right = map.sample(1.0, 0.5);
    EXPECT_FLOAT_EQ(right.r, 0.4f + 1.0f);
    // Green is 0 in every stored texel, so this 1.0 can only come from the white texel past the
    // data.
    EXPECT_FLOAT_EQ(right.g, 1.0f);
    expectSame(map.lookup(Vec3{0, 0, 1}), right);
    // v = 1: iy = 2, fv = 0. T10 = texel (2, 2) = 34 with weight 1, T11 past the data.
    Color bottom = map.sample(0.5, 1.0);
    EXPECT_FLOAT_EQ(bottom.r, 34 / 255.0f + 1.0f);
    EXPECT_FLOAT_EQ(bottom.b, 1.0f);
    expectSame(map.lookup(Vec3{1, 0, 0}), bottom);

    // Data after the image (a footer) is read as the texels beyond the last row.
    Bytes withFooter = redTexture3x3();
    // The image holds texels 0 to 8 and these nine bytes add texels 9 to 11. T11 is column 2 of
    // row 3, number 3 * 3 + 2 = 11, whose bytes 10, 20, 30 are blue, green and red.
    withFooter.insert(withFooter.end(), {9, 9, 9, 9, 9, 9, 10, 20, 30});
    SphericalMap footer = load(withFooter);
    ASSERT_TRUE(footer.isOk());
    Color c = footer.sample(0.5, 1.0);
    EXPECT_FLOAT_EQ(c.r, 34 / 255.0f + 30 / 255.0f);
    EXPECT_FLOAT_EQ(c.g, 20 / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 10 / 255.0f);
}

TEST_F(TextureMapTest, CoordinatesWrapIntoZeroToOne) {
    SphericalMap map = load(redTexture3x3());
    ASSERT_TRUE(map.isOk());
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double outside, inside;
    };
    // Whole numbers above 1 end at 1 and negative ones at 0, so 3.0 and -2.0 differ although both
    // have no fraction. Infinity and NaN fall back to 0.
    for (Case c : {Case{-0.25, 0.75}, Case{2.5, 0.5}, Case{-1.75, 0.25}, Case{3.0, 1.0},
                   Case{-2.0, 0.0}, Case{-1e-20, 1.0} /* 1 - 1e-20 rounds to 1 */, Case{1e300, 1.0},
                   Case{-1e300, 0.0}, Case{inf, 0.0}, Case{std::nan(""), 0.0}}) {
        SCOPED_TRACE(c.outside);
        expectSame(map.sample(c.outside, 0.4), map.sample(c.inside, 0.4));
        expectSame(map.sample(0.4, c.outside), map.sample(0.4, c.inside));
    }
    EXPECT_NE(map.sample(1.0, 0.4).r, map.sample(0.0, 0.4).r) << "0 and 1 stay as they are";
}

TEST_F(TextureMapTest, LookupUsesTheDirectionFromTheOrigin) {
    SphericalMap map = load(redTexture3x3());
    ASSERT_TRUE(map.isOk());
    struct Case {
        Vec3 p;
        double u, v;
    };
    // Only the direction counts, not the length. Along the axes, x decides v and z decides u: -x
    // gives v = 0 and -z gives u = 0, while the y axis and the zero vector land in the middle.
    for (Case c : {Case{{0, 0, 0}, 0.5, 0.5}, Case{{0, 7, 0}, 0.5, 0.5}, Case{{-3, 0, 0}, 0.5, 0.0},
                   Case{{0, 0, -2}, 0.0, 0.5}}) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
        expectSame(map.lookup(c.p), map.sample(c.u, c.v));
    }
}

TEST_F(TextureMapTest, RowZeroIsTheFirstStoredRowWhateverTheOrigin) {
    Bytes topDown = redTexture3x3();
    Bytes bottomUp = topDown;
    // Clears the 0x20 in the descriptor, which declares the rows bottom first; the texel bytes
    // stay the same.
    bottomUp[17] = 0;
    SphericalMap a = load(topDown);
    Color first = a.sample(0.0, 0.0);
    SphericalMap b = load(bottomUp);
    ASSERT_TRUE(b.isOk()) << console.out;
    expectSame(b.sample(0.0, 0.0), first);
    EXPECT_FLOAT_EQ(first.r, 0.4f + 0.6f) << "T10 and T11 of the first two stored rows";
}

// The change is a plain function pointer, so the lambdas in the table cannot capture anything. The
// reason is a fragment searched for in the message; in "0x3" the x separates width from height and
// is not a hexadecimal prefix.
struct HeaderCase {
    const char* name;
    void (*change)(Bytes&);  // of the header of the 3 x 3 texture
    const char* reason;
};

const HeaderCase kRefusedHeaders[] = {
    {"short", [](Bytes& b) { b.resize(10); },
     "it is 10 bytes long, shorter than the 18 bytes of a tgafile header"},
    {"run-length", [](Bytes& b) { b[2] = 10; }, "its image type is 10"},
    {"colour map type", [](Bytes& b) { b[1] = 1; }, "it has a colour map"},
    {"colour map length", [](Bytes& b) { b[6] = 1; }, "it has a colour map"},
    {"depth", [](Bytes& b) { b[16] = 32; }, "it has 32 bits per pixel; only 24 can be used"},
    {"image id", [](Bytes& b) { b[0] = 3; }, "it has an image ID of 3 bytes"},
    {"width 0", [](Bytes& b) { b[12] = 0; }, "its size 0x3 is outside"},
    {"height 0", [](Bytes& b) { b[14] = 0; }, "its size 3x0 is outside"},
    {"width 40000",
     [](Bytes& b) {
         // Low byte first: 0x9C40 is 40000.
         b[12] = 0x40;
         b[13] = 0x9C;
     },
     "its size 40000x3"},
};

class RefusedHeader : public TextureMapTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RefusedHeader, IsReportedWithItsReason) {
    const HeaderCase& c = GetParam();
    Bytes bytes = redTexture3x3();
    c.change(bytes);
    SphericalMap map = load(bytes);
    EXPECT_FALSE(map.isOk());
    const std::string start = "\nCannot use texture '" + path + "': ";
    // Searching backwards from position 0 can only match at the very start, so this checks a
    // prefix.
    EXPECT_EQ(console.notes.rfind(start, 0), 0u) << console.notes;
    EXPECT_NE(console.notes.find(c.reason), std::string::npos) << console.notes;
    EXPECT_EQ(console.notes.back(), '\n');
    EXPECT_EQ(console.out, "") << "the fixed console text has no such message";
}

INSTANTIATE_TEST_SUITE_P(TextureMap, RefusedHeader, ::testing::ValuesIn(kRefusedHeaders),
                         NamedCase());

TEST_F(TextureMapTest, MissingFileIsReported) {
    SphericalMap map(path, console);
    EXPECT_FALSE(map.isOk());
    EXPECT_EQ(console.out, "\nProblem reading tgafile from disk: " + path + "\n");
    EXPECT_EQ(console.notes, path + ": No such file or directory\n") << "why, on standard error";

    // An empty name gives the directory itself. The notes still hold the first message, so this
    // one is searched for instead of compared whole.
    SphericalMap folder(dir.path(""), console);
    EXPECT_FALSE(folder.isOk());
    EXPECT_NE(console.notes.find("Is a directory"), std::string::npos) << console.notes;
}

// Input that goes on: a megabyte after the texels is room for what a TGA file may append;
// more is refused, and so is input without a usable header, however long it is.
TEST_F(TextureMapTest, InputFarLongerThanItsHeaderSaysIsRefused) {
    constexpr std::size_t kRoom = std::size_t{1} << 20;
    struct Case {
        const char* what;
        std::size_t trailing;
        bool ok;
    };
    const Case cases[] = {{"a footer", 26, true},
                          {"a megabyte more", kRoom, true},
                          {"a byte more than that", kRoom + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file proper is 18 + 27 = 45 bytes, so the longest input accepted here is 45 +
        // 1048576 bytes.
        Bytes bytes = redTexture3x3();
        bytes.resize(bytes.size() + c.trailing, 7);
        console.notes.clear();
        SphericalMap map = load(bytes);
        EXPECT_EQ(map.isOk(), c.ok) << console.notes;
        if (!c.ok) {
            EXPECT_NE(console.notes.find("far more than its header says"), std::string::npos);
        }
    }

    // This device never ends, so the constructor has to stop reading by itself. The zeros it gets
    // first make a header of image type 0.
    SphericalMap zeros("/dev/zero", console);
    EXPECT_FALSE(zeros.isOk());
    EXPECT_NE(console.notes.find("its image type is 0"), std::string::npos) << console.notes;
}

// A FIFO that nobody writes: the open does not wait, and a stop ends the read.
TEST_F(TextureMapTest, AStopEndsTheWaitForAWriter) {
    const std::string fifo = dir.path("texture.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The stop is raised before the map is constructed, so the test needs no second thread and
    // ends although the FIFO never gets a writer.
    std::atomic<int> stop{1};
    SphericalMap map(fifo, console, StopRequest(stop));
    EXPECT_FALSE(map.isOk());
    EXPECT_EQ(console.notes, "\nStopped while reading texture '" + fifo + "'\n");
    EXPECT_EQ(console.out, "");
}

}  // namespace
}  // namespace zantir
