/*
 * Drives the whole program in process through runProgram, with a fake platform in place of the
 * real console, and checks exit codes and the exact text printed. A test writes a parameter file
 * into the fixture's temporary directory, calls run, then reads what the fake console kept:
 * standard output, standard error and the number of screen clears. Each run replaces that record,
 * so checks on one run must come before the next. The tests cover the command line, errors in the
 * parameter file, the hand-over to rendering, and the help and version texts.
 */
#include "app/program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scene/keyword_table.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Compared byte for byte, so the leading newline and the one after the box count as part of the
// banner.
const std::string kBanner =
    "\n┌─────────────────────────────────────────┐"
    "\n│ ZANTIR - Quaternion Julia Set Generator │"
    "\n│                                         │"
    "\n│   Version 1.0                           │"
    "\n└─────────────────────────────────────────┘"
    "\n";

const std::string kUsage =
    "\nUsage: ZANTIR <Parameter File> [-continue]\nSee description in ZANTIR.DOC\n";

// A small scene that every later stage accepts, rendered into `image`.
std::string validScene(const std::string& image) {
    // The view has the proportions of the image: 3.2 / 4 and 2.4 / 3 both give 0.8 per pixel. END
    // is required, since a file without it is refused.
    return "OUTPUT_TGAFILE " + image +
           "\n"
           "XWIDTH_PIXELS 4\nYWIDTH_PIXELS 3\n"
           "CENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\nYWIDTH_REAL 2.4\n"
           "QUAT_CONSTANT -0.2 0.8 0 0\n"
           "COLOR_AMBIENT 0.1 0.1 0.1\nCOLOR_DIFFUSE 0.9 0.7 0.3\n"
           "BACKGROUND_TOP 0 0 0.2\nBACKGROUND_BOTTOM 0.5 0.5 0.8\n"
           "LIGHT_DIRECTION 1 -1 -1\nEND\n";
}

class ProgramTest : public ::testing::Test {
  protected:
    // Binary mode keeps NUL bytes and newlines as given. The temporary stream is closed at the end
    // of its statement, so the file is complete before a run opens it. A second call with the same
    // name replaces the contents.
    std::string writeFile(const std::string& name, const std::string& text) {
        std::string path = dir.path(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the program on the arguments; the console keeps what it printed.
    int run(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"zantir"};
        // These pointers borrow from args, which must stay unchanged until runProgram returns.
        for (const std::string& a : args) argv.push_back(a.c_str());
        // Reset before platform() is taken from it, so that output, notes and the clear count
        // start afresh for this run.
        fake = FakePlatform{};
        Platform platform = fake.platform();
        return runProgram(static_cast<int>(argv.size()), argv.data(), platform);
    }

    // What the run printed after the banner, which every run starts with.
    std::string afterBanner() const {
        // A failed EXPECT does not stop the function, so the substr below must cope with output
        // shorter than the banner. Its start is capped at the output's length, because a start
        // past the end would throw std::out_of_range.
        EXPECT_EQ(fake.console.out.substr(0, kBanner.size()), kBanner);
        EXPECT_EQ(fake.console.clears, 1);
        return fake.console.out.substr(std::min(kBanner.size(), fake.console.out.size()));
    }

    TempDir dir;
    FakePlatform fake;
};

TEST(Banner, EveryLineIsFortyThreeCharactersWide) {
    std::size_t lines = 0;
    std::size_t start = 1;  // past the leading newline
    while (start < kBanner.size()) {
        std::size_t end = kBanner.find('\n', start);
        std::string line = kBanner.substr(start, end - start);
        int characters = 0;
        // Continuation bytes have the form 10xxxxxx and are skipped. The corner ┌ is E2 94 8C, so
        // only E2 counts and it adds one character, not three.
        for (unsigned char c : line) characters += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
        EXPECT_EQ(characters, 43) << line;
        ++lines;
        // Relies on the banner ending in a newline. Without it find would give npos, npos + 1
        // would wrap to 0, and the loop would never end.
        start = end + 1;
    }
    EXPECT_EQ(lines, 5u);
}

TEST_F(ProgramTest, CommandLineMistakesEndTheRun) {
    std::string params = writeFile("scene.par", validScene(dir.path("image.tga")));
    std::string missing = dir.path("missing.par");
    const std::string hint = "\nDid you mean -continue?";
    struct Case {
        std::vector<std::string> args;
        std::string printed;
        std::string notes = "";  // on standard error
    };
    // The number of arguments is judged first: none or more than two gives the usage text, even
    // when the named file is missing. The hint is for near misses of the switch; '-cont' and the
    // empty string get none.
    const Case cases[] = {
        {{}, kUsage},
        {{params, "-continue", "-continue"}, kUsage},  // three: the switch is not examined
        {{missing, "-continue", "x", "y"}, kUsage},
        {{missing}, "\nCannot open parameter file '" + missing + "'\n"},
        // The file is opened before the switch is looked at.
        {{missing, "-Continue"}, "\nCannot open parameter file '" + missing + "'\n"},
        {{"-continue"}, "\nCannot open parameter file '-continue'\n"},
        {{"--help", "-continue"}, "\nCannot open parameter file '--help'\n"},
        {{params, "-Continue"}, "\nUnknown switch '-Continue'\n", hint},
        {{params, "-CONTINUE"}, "\nUnknown switch '-CONTINUE'\n", hint},
        {{params, "--continue"}, "\nUnknown switch '--continue'\n", hint},
        {{params, "-cont"}, "\nUnknown switch '-cont'\n"},
        {{params, "-continuex"}, "\nUnknown switch '-continuex'\n", hint},
        {{params, "-continue "}, "\nUnknown switch '-continue '\n", hint},
        {{params, "continue"}, "\nUnknown switch 'continue'\n", hint},
        {{params, ""}, "\nUnknown switch ''\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Brackets make an empty argument or a trailing space visible in a failure message.
        for (const std::string& a : c.args) line += "[" + a + "] ";
        EXPECT_EQ(run(c.args), 1) << line;
        EXPECT_EQ(afterBanner(), c.printed) << line;
        EXPECT_EQ(fake.console.notes, c.notes) << line;
    }
}

TEST_F(ProgramTest, ParameterFileErrorsNameTheEntry) {
    struct Case {
        std::string text;
        int entry;
        std::string cause;  // on standard error, after the fixed text
    };
    // A bad value is reported at its own keyword's number, an unknown word at the number it would
    // have as the next keyword. In 'XWIDTH_PIXELS 640.5' the integer 640 is read and '.5' is left
    // as entry 2. A missing END likewise counts one past the last complete entry, but stays at the
    // keyword whose values are still incomplete. The text with a NUL passes its length, 26,
    // because a plain literal would be cut there. A long word is shown by its first 40 characters:
    // END and 37 of the 100 D's.
    const Case cases[] = {
        {"", 1, "the file ends before END"},
        {"OUTPUT_TGAFILE a.tga\nXWIDTH_PIXELS 4\nYWIDTH_PIXEL 3\nEND\n", 3,
         "'YWIDTH_PIXEL' is not a keyword (it follows the values of XWIDTH_PIXELS); did you mean "
         "YWIDTH_PIXELS?"},
        // The number counts keywords, not text lines.
        {"\n\nOUTPUT_TGAFILE a.tga XWIDTH_PIXELS 4\n\n\nYWIDHT_PIXELS 3\nEND\n", 3,
         "'YWIDHT_PIXELS' is not a keyword (it follows the values of XWIDTH_PIXELS); did you mean "
         "YWIDTH_PIXELS?"},
        // A keyword in lower case, one a slip away in lower case, a comment.
        {"OUTPUT_TGAFILE a.tga near_surface 0.01 END", 2,
         "'near_surface' is not a keyword (it follows the values of OUTPUT_TGAFILE); keywords are "
         "upper case: did you mean NEAR_SURFACE?"},
        {"max_iteration 30 END", 1,
         "'max_iteration' is not a keyword; did you mean MAX_ITERATIONS? (keywords are upper "
         "case)"},
        {"# a julia set\nOUTPUT_TGAFILE a.tga END", 1,
         "'#' is not a keyword; a parameter file has no comments: every word stands for a keyword "
         "or a value"},
        {"BOGUS 1 END", 1, "'BOGUS' is not a keyword"},
        {"OUTPUT_TGAFILE a.tga\nXWIDTH_PIXELS 4\n", 3,
         "the file ends after XWIDTH_PIXELS without END"},
        {"XWIDTH_PIXELS 640.5 END", 2,
         "'.5' is not a keyword (it follows the values of XWIDTH_PIXELS)"},
        {"YAW_ANGLE 1 XWIDTH_PIXELS 64O END", 3,
         "'O' is not a keyword (it follows the values "
         "of XWIDTH_PIXELS)"},
        {"XWIDTH_PIXELS 99999 END", 1,
         "XWIDTH_PIXELS: '99999' is not an integer from -32768 to 32767"},
        {"ANTIALIAS two END", 1, "ANTIALIAS: 'two' is not an integer from -32768 to 32767"},
        {"YAW_ANGLE 1 QUAT_CONSTANT 1 2 x3 4 END", 2, "QUAT_CONSTANT: 'x3' is not a number"},
        {"QUAT_CONSTANT 1 2 3", 1, "the file ends after QUAT_CONSTANT without END"},
        {std::string("OUTPUT_TGAFILE a\0\x01.tga END", 26), 1,
         "OUTPUT_TGAFILE: 'a\\x00\\x01.tga' is not a file name"},
        {"OUTPUT_TGAFILE", 1, "the file ends after OUTPUT_TGAFILE without END"},
        {"END" + std::string(100, 'D'), 1,
         "'END" + std::string(37, 'D') + "...' is not a keyword"},  // shown cut
    };
    for (const Case& c : cases) {
        std::string path = writeFile("scene.par", c.text);
        EXPECT_EQ(run({path}), 1) << c.text;
        EXPECT_EQ(afterBanner(), "\nProcessing parameter file '" + path + "'..." +
                                     "\nError in parameter file '" + path + "' at line " +
                                     std::to_string(c.entry) + "\n")
            << c.text;
        // Standard output names the file and the entry; the cause goes to standard error alone.
        EXPECT_EQ(fake.console.notes, "\n" + c.cause) << c.text;
    }
}

TEST_F(ProgramTest, ReadFileGoesOnToTheRunSequence) {
    std::string path = writeFile("scene.par", validScene(dir.path("image.tga")));
    EXPECT_EQ(run({path}), 0);
    std::string processing = "\nProcessing parameter file '" + path + "'...";
    std::string printed = afterBanner();
    // Only the start is compared, since the messages of the run itself follow it.
    EXPECT_EQ(printed.substr(0, processing.size()), processing);
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;

    // The exit code is left unchecked here, and only parameter file errors are ruled out: the
    // point is that the switch gets past the command line.
    run({path, "-continue"});
    printed = afterBanner();
    EXPECT_EQ(printed.substr(0, processing.size()), processing) << "-continue is accepted";
    EXPECT_EQ(printed.find("Error in parameter file"), std::string::npos) << printed;
}

TEST_F(ProgramTest, HelpAndVersionNeedNoParameterFile) {
    EXPECT_EQ(run({"--version"}), 0);
    // The whole output is compared, so a banner would fail this; afterBanner cannot be used here
    // because it expects one.
    EXPECT_EQ(fake.console.out, "zantir 1.0\n");
    EXPECT_EQ(fake.console.clears, 0);

    EXPECT_EQ(run({"--help"}), 0);
    // Refers into the fake console, so another run would replace the text under it.
    const std::string& help = fake.console.out;
    EXPECT_EQ(fake.console.clears, 0);
    EXPECT_EQ(help, helpText());
    EXPECT_EQ(help.find("┌"), std::string::npos) << "no banner";
    for (const Keyword& k : keywordTable()) {
        // The indent and the newline tie the match to a complete line, so a keyword that is merely
        // part of a longer one does not pass.
        std::string line = "  " + std::string(k.name) + (k.values.empty() ? "" : " ") +
                           std::string(k.values) + "\n";
        EXPECT_NE(help.find(line), std::string::npos) << k.name;
        EXPECT_NE(help.find(k.meaning), std::string::npos) << k.name;
        // The keyword that ends the file is excused from showing a range and a default.
        if (endsFile(k)) continue;
        EXPECT_NE(help.find(rangeText(k) + ". Default: " + defaultText(k)), std::string::npos)
            << k.name;
    }
    // The spaces around the digits keep them from matching inside a number such as 30.
    for (const char* topic : {"-continue", "OMP_NUM_THREADS", "  0  ", "  1  ", "  3  "}) {
        EXPECT_NE(help.find(topic), std::string::npos) << topic;
    }
}

}  // namespace
}  // namespace zantir
