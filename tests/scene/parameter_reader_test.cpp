#include "scene/parameter_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/fp_traps.h"
#include "support/parameter_files.h"

namespace zantir {
namespace {

// A read-only stream over a text, as the reader sees a parameter file.
class TextFile {
  public:
    explicit TextFile(std::string text)
        : text(std::move(text)), file(fmemopen(this->text.data(), this->text.size(), "r")) {}
    std::FILE* get() const { return file.get(); }

  private:
    std::string text;
    FileHandle file;
};

int readText(const std::string& text, SceneParams& params) {
    TextFile file(text);
    return readParameterFile(file.get(), params);
}

// A value just above the midpoint of two floats: read as a float it rounds up, while a
// double narrowed to float lands exactly on the midpoint and rounds down to 0.5.
constexpr const char* kAboveFloatMidpoint = "0.50000002980232238769531250000001";

constexpr const char* kEveryKeyword =
    "OUTPUT_TGAFILE out/image.tga SPHERICAL_TGAMAP maps/wood.tga XWIDTH_PIXELS 640 "
    "YWIDTH_PIXELS -480 TOPRIGHT_CORNER 1.5 1e-3 -2 BOTTOMLEFT_CORNER -1.5 -1 0.25 "
    "CENTER_POSITION 0.1 0.2 0.3 XWIDTH_REAL 3.2 YWIDTH_REAL 2.4 "
    "QUAT_CONSTANT -0.2 0.8 0 -1E2 NEAR_SURFACE 0.002 NEAR_QUALITY 75 MAX_ITERATIONS 12 "
    "COLOR_AMBIENT 0.1 0.2 0.3 COLOR_DIFFUSE 0.50000002980232238769531250000001 1 2 "
    "BACKGROUND_TOP 0.05 0.07 0.2 BACKGROUND_BOTTOM .55 +.6 8e-1 LIGHT_DIRECTION 1 -1 -1 "
    "YAW_ANGLE 30 PITCH_ANGLE -20.5 ROLL_ANGLE 360 OUTPUT_PNGFILE out/image.png ANTIALIAS 3 "
    "END";

TEST(ParameterReader, StoresEveryKeywordsValues) {
    SceneParams p;
    applyDefaults(p);
    ASSERT_EQ(readText(kEveryKeyword, p), 0);

    EXPECT_EQ(p.outputFile, "out/image.tga");
    EXPECT_EQ(p.textureFile, "maps/wood.tga");
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, -480) << "the reader stores what it reads; setup judges it";
    EXPECT_EQ(p.topRight.x, 1.5);
    EXPECT_EQ(p.topRight.y, 1e-3);
    EXPECT_EQ(p.topRight.z, -2.0);
    EXPECT_EQ(p.bottomLeft.x, -1.5);
    EXPECT_EQ(p.bottomLeft.z, 0.25);
    EXPECT_EQ(p.center.z, 0.3);
    EXPECT_EQ(p.realWidth, 3.2);
    EXPECT_EQ(p.realHeight, 2.4);
    EXPECT_EQ(p.juliaConstant.r, -0.2);
    EXPECT_EQ(p.juliaConstant.i, 0.8);
    EXPECT_EQ(p.juliaConstant.j, 0.0);
    EXPECT_EQ(p.juliaConstant.k, -100.0);
    EXPECT_EQ(p.nearSurface, 0.002);
    EXPECT_EQ(p.nearQuality, 75.0);
    EXPECT_EQ(p.maxIterations, 12);
    EXPECT_EQ(p.ambient.r, 0.1f);
    EXPECT_EQ(p.ambient.b, 0.3f);
    EXPECT_EQ(p.diffuse.r, std::strtof(kAboveFloatMidpoint, nullptr))
        << "colours are read as floats, not as doubles narrowed afterwards";
    EXPECT_NE(p.diffuse.r, 0.5f);
    EXPECT_EQ(p.diffuse.b, 2.0f);
    EXPECT_EQ(p.backgroundTop.g, 0.07f);
    EXPECT_EQ(p.backgroundBottom.r, 0.55f);
    EXPECT_EQ(p.backgroundBottom.g, 0.6f);
    EXPECT_EQ(p.backgroundBottom.b, 0.8f);
    EXPECT_EQ(p.lightDirection.y, -1.0);
    EXPECT_EQ(p.yaw, 30.0);
    EXPECT_EQ(p.pitch, -20.5);
    EXPECT_EQ(p.roll, 360.0);
    EXPECT_EQ(p.pngFile, "out/image.png");
    EXPECT_EQ(p.antialias, 3);
    EXPECT_EQ(p.viewFlags, 3);
    EXPECT_EQ(p.backgroundFlags, 2);
    EXPECT_EQ(p.textureFlag, 1);
    EXPECT_FALSE(p.continueFlag) << "the reader leaves the switch alone";
}

TEST(ParameterReader, LayoutOfTheTextDoesNotMatter) {
    SceneParams oneLine;
    applyDefaults(oneLine);
    ASSERT_EQ(readText(kEveryKeyword, oneLine), 0);

    std::string spread;  // every token on a line of its own, with blank lines, tabs and CRLF
    for (const char* c = kEveryKeyword; *c != '\0'; ++c) {
        spread += *c == ' ' ? std::string("\r\n\n\t ") : std::string(1, *c);
    }
    SceneParams eachValueOnALine;
    applyDefaults(eachValueOnALine);
    ASSERT_EQ(readText("\n\n  " + spread + "\n", eachValueOnALine), 0);
    EXPECT_EQ(describeParams(eachValueOnALine), describeParams(oneLine));
}

TEST(ParameterReader, FailuresNameTheEntryNumber) {
    struct Case {
        const char* text;
        int entry;
    };
    const Case cases[] = {
        {"", 1},
        {" \n\t\r\n ", 1},
        {"END", 0},
        {"\n\nEND\n", 0},
        {"OUTPUT_TGAFILE a.tga", 2},                     // ends before END after one entry
        {"OUTPUT_TGAFILE a.tga\nXWIDTH_PIXELS 4\n", 3},  // ... after two
        {"OUTPUT_TGAFILE", 1},                           // ends before the value
        {"XWIDTH_PIXELS", 1},
        {"OUTPUT_TGAFILE a.tga NEAR_SURFACE", 2},
        {"QUAT_CONSTANT 1 2 3", 1},
        {"XWIDTH_PIXELS four END", 1},  // a value that is not a number
        {"OUTPUT_TGAFILE a.tga YAW_ANGLE x END", 2},
        {"COLOR_AMBIENT 1 2 x END", 1},
        {"TOPRIGHT_CORNER 1 2 YAW_ANGLE 3 END", 1},  // two numbers, then a keyword
        {"XWIDTH_PIXELS - 4 END", 1},
        {"output_tgafile a.tga END", 1},  // lower case
        {"OUTPUT_TGA a.tga END", 1},      // abbreviated
        {"ENDX", 1},
        {"end", 1},
        {"XWIDTH_PIXELS 4 4 END", 2},    // a leftover value in keyword position
        {"XWIDTH_PIXELS 640.5 END", 2},  // ".5" is the next keyword token
        {"XWIDTH_PIXELS 0x10 END", 2},   // "%d" is decimal: "x10" is left over
        {"YAW_ANGLE 1 PITCH_ANGLE 2\nROLL_ANGLE 3 MAX_ITERATIONS 9 XYZ 1", 5},
        {"END this is never read 1 2 3", 0},
        {"END\n\x01\xff%%%", 0},
        {"BOTTOMLEFT_CORNER_BUT_LONGER_THAN_ANY_BUFFER 1 2 3 END", 1},
    };
    for (const Case& c : cases) {
        SceneParams p;
        applyDefaults(p);
        EXPECT_EQ(readText(c.text, p), c.entry) << '"' << c.text << '"';
    }
}

TEST(ParameterReader, KeepsWhatWasReadBeforeAFailure) {
    SceneParams p;
    applyDefaults(p);
    EXPECT_EQ(readText("XWIDTH_PIXELS 7 YAW_ANGLE 15 PITCH_ANGLE oops", p), 3);
    EXPECT_EQ(p.width, 7);
    EXPECT_EQ(p.yaw, 15.0);

    SceneParams q;
    applyDefaults(q);
    EXPECT_EQ(readText("XWIDTH_PIXELS 640.5 END", q), 2);
    EXPECT_EQ(q.width, 640);
}

TEST(ParameterReader, FlagsFollowTheKeywordsGiven) {
    struct Case {
        const char* text;
        int entry;
        int viewFlags;
        int backgroundFlags;
        int textureFlag;
    };
    const Case cases[] = {
        {"TOPRIGHT_CORNER 1 1 0 BOTTOMLEFT_CORNER -1 -1 0 END", 0, 1, 0, 0},
        {"CENTER_POSITION 0 0 0 XWIDTH_REAL 2 YWIDTH_REAL 2 END", 0, 2, 0, 0},
        {"YWIDTH_REAL 2 END", 0, 2, 0, 0},
        {"BOTTOMLEFT_CORNER 0 0 0 XWIDTH_REAL 2 END", 0, 3, 0, 0},
        {"BACKGROUND_TOP 1 1 1 END", 0, 0, 2, 0},
        {"BACKGROUND_BOTTOM 1 1 1 BACKGROUND_TOP 0 0 0 END", 0, 0, 2, 0},
        {"SPHERICAL_TGAMAP wood.tga SPHERICAL_TGAMAP oak.tga END", 0, 0, 0, 1},
        // The flag is applied even when the values failed.
        {"TOPRIGHT_CORNER 1 2 x", 1, 1, 0, 0},
        {"BACKGROUND_TOP 1", 1, 0, 2, 0},
        {"SPHERICAL_TGAMAP", 1, 0, 0, 1},
        {"END TOPRIGHT_CORNER 1 1 1", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SceneParams p;
        applyDefaults(p);
        EXPECT_EQ(readText(c.text, p), c.entry) << c.text;
        EXPECT_EQ(p.viewFlags, c.viewFlags) << c.text;
        EXPECT_EQ(p.backgroundFlags, c.backgroundFlags) << c.text;
        EXPECT_EQ(p.textureFlag, c.textureFlag) << c.text;
    }
}

TEST(ParameterReader, RepeatedKeywordKeepsItsLastValues) {
    SceneParams p;
    applyDefaults(p);
    ASSERT_EQ(readText("XWIDTH_PIXELS 10 OUTPUT_TGAFILE a.tga QUAT_CONSTANT 1 2 3 4 "
                       "XWIDTH_PIXELS 20 OUTPUT_TGAFILE b.tga QUAT_CONSTANT 5 6 7 8 END",
                       p),
              0);
    EXPECT_EQ(p.width, 20);
    EXPECT_EQ(p.outputFile, "b.tga");
    EXPECT_EQ(p.juliaConstant.r, 5.0);
    EXPECT_EQ(p.juliaConstant.k, 8.0);
}

TEST(ParameterReader, NothingAfterEndIsRead) {
    TextFile file("END  XWIDTH_PIXELS 5");
    SceneParams p;
    applyDefaults(p);
    ASSERT_EQ(readParameterFile(file.get(), p), 0);
    EXPECT_EQ(std::ftell(file.get()), 3) << "the stream stops right after END";
    EXPECT_EQ(p.width, 0);
}

TEST(ParameterReader, WordsOfAnyLengthAreReadWhole) {
    std::string longName = "out/" + std::string(300, 'n') + ".tga";
    SceneParams p;
    applyDefaults(p);
    ASSERT_EQ(readText("OUTPUT_TGAFILE " + longName + " END", p), 0);
    EXPECT_EQ(p.outputFile, longName);

    SceneParams q;
    applyDefaults(q);
    EXPECT_EQ(readText("END" + std::string(5000, 'D') + " END", q), 1)
        << "a long token is one token, not a keyword and some leftover";

    // A name with a NUL byte could only be opened under another name.
    SceneParams r;
    applyDefaults(r);
    using namespace std::string_literals;
    EXPECT_EQ(readText("YAW_ANGLE 1 OUTPUT_TGAFILE a\0b.tga END"s, r), 2);
    EXPECT_EQ(r.outputFile, "");
}

TEST(ApplyDefaults, SetsTheDefaultsAndNothingElse) {
    SceneParams before;
    SceneParams p;
    applyDefaults(p);
    EXPECT_EQ(readText("OUTPUT_TGAFILE x.tga SPHERICAL_TGAMAP t.tga XWIDTH_PIXELS 9 "
                       "YWIDTH_PIXELS 8 TOPRIGHT_CORNER 1 2 3 CENTER_POSITION 4 5 6 "
                       "XWIDTH_REAL 7 BACKGROUND_TOP 1 1 1 NEAR_SURFACE 9 NEAR_QUALITY 9 "
                       "MAX_ITERATIONS 9 YAW_ANGLE 9 PITCH_ANGLE 9 ROLL_ANGLE 9 ANTIALIAS 4 "
                       "OUTPUT_PNGFILE x.png END",
                       p),
              0);
    p.continueFlag = true;
    SceneParams expected = p;
    expected.viewFlags = 0;
    expected.backgroundFlags = 0;
    expected.textureFlag = 0;
    expected.nearSurface = 0.005;
    expected.nearQuality = 50;
    expected.maxIterations = 30;
    expected.yaw = 0;
    expected.pitch = 0;
    expected.roll = 0;
    expected.antialias = 1;
    applyDefaults(p);
    EXPECT_EQ(describeParams(p), describeParams(expected));

    // A file that gives only NEAR_SURFACE keeps the other defaults.
    SceneParams q;
    applyDefaults(q);
    ASSERT_EQ(readText("NEAR_SURFACE 0.01 END", q), 0);
    EXPECT_EQ(q.nearSurface, 0.01);
    EXPECT_EQ(q.nearQuality, 50.0);
    EXPECT_EQ(q.maxIterations, 30);
    EXPECT_EQ(q.antialias, 1);
}

TEST(ReadInt, AcceptsSixteenBitsAndStopsWhereTheNumberEnds) {
    struct Case {
        const char* text;
        int ok;
        int value;         // the field afterwards (it starts at 5)
        const char* rest;  // the next word of the stream
    };
    const Case cases[] = {
        {"32767 x", 1, 32767, "x"},
        {"-32768 x", 1, -32768, "x"},
        {"  +12\tx", 1, 12, "x"},
        {"-0 x", 1, 0, "x"},
        {"007 x", 1, 7, "x"},
        {"640.5", 1, 640, ".5"},
        {"12abc", 1, 12, "abc"},
        {"32768 x", 0, 5, "x"},
        {"-32769 x", 0, 5, "x"},
        {"99999999999999999999999999999999 x", 0, 5, "x"},
        {"-99999999999999999999999999999999 x", 0, 5, "x"},
        {"x1", 0, 5, "x1"},
        {"", 0, 5, ""},
    };
    for (const Case& c : cases) {
        TextFile file(c.text);
        std::int16_t value = 5;
        EXPECT_EQ(readInt(file.get(), value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        std::string rest;
        readString(file.get(), rest);
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(ValueReaders, MultiValueReadersAreAllOrNothing) {
    for (const char* text : {"1 2", "1 2 x", "1 x 3", "", "x"}) {
        Vec3 v{9, 9, 9};
        Color c{9, 9, 9};
        Quaternion q{9, 9, 9, 9};
        TextFile vf(text), cf(text), qf(text);
        EXPECT_EQ(readVec3(vf.get(), v), 0) << text;
        EXPECT_EQ(readColor(cf.get(), c), 0) << text;
        EXPECT_EQ(readQuaternion(qf.get(), q), 0) << text;
        EXPECT_EQ(v.x, 9.0) << text;
        EXPECT_EQ(v.y, 9.0) << text;
        EXPECT_EQ(c.r, 9.0f) << text;
        EXPECT_EQ(c.g, 9.0f) << text;
        EXPECT_EQ(q.r, 9.0) << text;
        EXPECT_EQ(q.i, 9.0) << text;
    }
    Quaternion q{9, 9, 9, 9};
    TextFile three("1 2 3");
    EXPECT_EQ(readQuaternion(three.get(), q), 0);
    EXPECT_EQ(q.j, 9.0);
}

TEST(ValueReaders, RealsFollowCFormattedInput) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"inf", inf},    {"-INFINITY", -inf}, {"1e999", inf}, {"-1e999", -inf},
        {"1e-999", 0.0}, {"0x1p3", 8.0},      {"+.5", 0.5},   {"5.", 5.0},
    };
    for (const Case& c : cases) {
        TextFile file(c.text);
        double value = 9;
        EXPECT_EQ(readDouble(file.get(), value), 1) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    TextFile nan("nan");
    double value = 0;
    EXPECT_EQ(readDouble(nan.get(), value), 1);
    EXPECT_TRUE(std::isnan(value));

    TextFile colour("1e39 -1e39 nan");
    Color c;
    EXPECT_EQ(readColor(colour.get(), c), 1);
    EXPECT_EQ(c.r, std::numeric_limits<float>::infinity()) << "1e39 overflows a float";
    EXPECT_EQ(c.g, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(c.b));
}

// The program runs with the overflow trap unmasked; reading an overflowing value must leave it
// to scene setup to refuse, not end the run as a floating-point fault.
TEST(ValueReadersDeathTest, OverflowingRealsDoNotTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installFpFaultHandler();
            enableFpTraps();
            TextFile file("1e999 1e39 1 1 1e999 1e999 1e999 1e999 1 1 1e999");
            double d = 0;
            Color c;
            Quaternion q;
            Vec3 v;
            int ok = readDouble(file.get(), d) + readColor(file.get(), c) +
                     readQuaternion(file.get(), q) + readVec3(file.get(), v);
            std::_Exit(ok == 4 && std::isinf(d) && std::isinf(c.r) && std::isinf(v.z) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zantir
