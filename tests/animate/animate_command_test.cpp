// The animate command end to end: frames against their printed parameter files and the keys,
// ranges against the whole sequence, bad keys, and sequences stopped or killed midway.
#include "animate/animate_command.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "animate/frame_name.h"
#include "platform/output_lock.h"
#include "scene/parameter_reader.h"
#include "support/child_process.h"
#include "support/fake_platform.h"
#include "support/render_scene.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

namespace fs = std::filesystem;

// The exit code and the two texts the fake console collects. Which one a message goes to is part
// of the checks: refused keys and usage are looked for in `out`, a locked frame and a refused
// -continue in `notes`.
struct AnimateRun {
    int code;
    std::string out;
    std::string notes;
};

// Runs the command inside the test process with a new fake platform each time, so no text carries
// over from one call to the next. The arguments start with the first key: no program or command
// name comes before them.
AnimateRun animate(const std::vector<std::string>& args) {
    FakePlatform fake;
    Platform platform = fake.platform();
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    int code = runAnimate(static_cast<int>(argv.size()), argv.data(), platform);
    return AnimateRun{code, fake.console.out, fake.console.notes};
}

// A key of a small scene; `extra` entries override the defaults (a later entry wins).
std::string keyText(const std::string& output, const std::string& extra, int width = 32,
                    int height = 24, const std::string& iterations = "12") {
    // Fifteen entries stand before `extra`, so its first one is entry 16, the number the bad-key
    // messages are checked for; another default here would shift it. The default 32 x 24 pixels
    // over 3.2 x 2.4 make square pixels.
    return "OUTPUT_TGAFILE " + output + "\nXWIDTH_PIXELS " + std::to_string(width) +
           "\nYWIDTH_PIXELS " + std::to_string(height) +
           "\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\nYWIDTH_REAL 2.4\n"
           "QUAT_CONSTANT -0.2 0.8 0 0\nMAX_ITERATIONS " +
           iterations +
           "\nNEAR_SURFACE 0.004\nCOLOR_AMBIENT 0.1 0.08 0.15\n"
           "COLOR_DIFFUSE 0.9 0.7 0.3\nBACKGROUND_TOP 0.05 0.07 0.2\n"
           "BACKGROUND_BOTTOM 0.55 0.6 0.8\nLIGHT_DIRECTION 1 -1 -1\nPITCH_ANGLE 20\n" +
           extra + "\nEND\n";
}

// The defaults go in first, because a file need not name every parameter. The checks are EXPECT
// and not ASSERT, since a function that returns a value cannot use ASSERT; after a failure the
// caller gets whatever was read so far.
SceneParams readParams(const std::string& path) {
    SceneParams p;
    applyDefaults(p);
    std::FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        EXPECT_EQ(readParameterFile(f, p), 0) << path;
        std::fclose(f);
    }
    return p;
}

struct AnimateFixture : ::testing::Test {
    TempDir dir;
    std::vector<std::string> keys;
    // Taken when the fixture is built, before SetUp() lowers it, so that TearDown() can give later
    // tests the original number back.
    int threads = omp_get_max_threads();

    // Tiny frames on a loaded machine: a team of threads per frame would mostly wait.
    void SetUp() override { omp_set_num_threads(2); }
    void TearDown() override { omp_set_num_threads(threads); }

    // `width` is the number of digits the sequence pads to: frame(4, 2) is "spin04.tga", as in a
    // run of 11 frames, and frame(4) is "spin4.tga" for runs of up to 10. The comparison before
    // the subtraction keeps the unsigned result from wrapping when the number is already longer.
    std::string frame(int k, int width = 1) const {
        std::string digits = std::to_string(k);
        std::size_t pad =
            static_cast<std::size_t>(width) > digits.size() ? width - digits.size() : 0;
        return dir.path("spin" + std::string(pad, '0') + digits + ".tga");
    }
    // One key for each entry of `extras`, an empty entry giving the plain default key. All keys
    // share the output name spin.tga, from which the numbered frame names are made.
    void writeKeys(const std::vector<std::string>& extras, int width = 32, int height = 24,
                   const std::string& iterations = "12") {
        keys.clear();
        for (std::size_t i = 0; i < extras.size(); ++i) {
            keys.push_back(dir.path("key" + std::to_string(i) + ".par"));
            // The unnamed stream is closed at the end of the statement, so the key is complete on
            // disk before a run reads it.
            std::ofstream(keys.back())
                << keyText(dir.path("spin.tga"), extras[i], width, height, iterations);
        }
    }
    std::vector<std::string> args(std::vector<std::string> options) const {
        std::vector<std::string> all = keys;
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }
    // The image of a parameter file rendered on its own, under another name.
    std::vector<unsigned char> renderAlone(SceneParams p) const {
        // Another output name keeps the frame under comparison from being overwritten by its own
        // check.
        p.outputFile = dir.path("alone.tga");
        p.pngFile.clear();
        return renderScene(p, 2).bytes;
    }
};

TEST_F(AnimateFixture, EveryFrameIsItsPrintedFileAndTheEndsAreTheKeys) {
    // The keys differ in an angle, in the constant, in an iteration count and in a slice that the
    // first two do not name, so real values, whole numbers and entries missing from a key all have
    // to be interpolated.
    writeKeys({"YAW_ANGLE 0", "YAW_ANGLE 50\nQUAT_CONSTANT -0.3 0.7 0.1 0\nMAX_ITERATIONS 14",
               "YAW_ANGLE 80\nSLICE_OFFSET 0.2\nSLICE_NORMAL 0 0.3 0 1"});
    const std::vector<std::vector<std::string>> variants = {{}, {"--linear"}, {"--loop"}};
    for (const std::vector<std::string>& variant : variants) {
        SCOPED_TRACE(variant.empty() ? "spline" : variant.front());
        std::vector<std::string> options = {"--frames", "7"};
        options.insert(options.end(), variant.begin(), variant.end());
        AnimateRun run = animate(args(options));
        ASSERT_EQ(run.code, 0) << run.out;
        for (int k = 0; k < 7; ++k) {
            SCOPED_TRACE(::testing::Message() << "frame " << k);
            std::vector<std::string> print = options;
            print.insert(print.end(), {"--print-frame", std::to_string(k)});
            AnimateRun printed = animate(args(print));
            ASSERT_EQ(printed.code, 0) << printed.out;
            // The output is saved below and read back as a parameter file, so a banner in it would
            // be in the way.
            EXPECT_EQ(printed.out.find("ZANTIR"), std::string::npos) << "only the file";
            std::ofstream(dir.path("printed.par")) << printed.out;
            SceneParams p = readParams(dir.path("printed.par"));
            EXPECT_EQ(p.outputFile, frame(k));
            // Byte for byte: the printed numbers must carry enough digits to give back the very
            // values the sequence rendered with.
            EXPECT_TRUE(renderAlone(p) == readBytes(frame(k)));
        }
        const bool loop = variant == std::vector<std::string>{"--loop"};
        EXPECT_TRUE(renderAlone(readParams(keys[0])) == readBytes(frame(0)));
        // Three keys over seven frames leave two spans of three steps, which puts the keys on
        // frames 0, 3 and 6. Under --loop only frame 0 is compared with its key.
        if (!loop) {
            EXPECT_TRUE(renderAlone(readParams(keys[1])) == readBytes(frame(3)));
            EXPECT_TRUE(renderAlone(readParams(keys[2])) == readBytes(frame(6)));
        }
    }
}

TEST_F(AnimateFixture, RangesTogetherAreTheWholeSequenceAndContinueSkipsCompleteFrames) {
    writeKeys({"YAW_ANGLE 0", "YAW_ANGLE 90\nSLICE_OFFSET 0.3"});
    ASSERT_EQ(animate(args({"--frames", "11"})).code, 0);
    std::vector<std::vector<unsigned char>> whole;
    for (int k = 0; k < 11; ++k) whole.push_back(readBytes(frame(k, 2)));
    // Removed so that the comparison after the ranges can only find files the ranges made.
    for (int k = 0; k < 11; ++k) fs::remove(frame(k, 2));

    // The end of a range is not part of it: 0:4 is frames 0 to 3, 4:5 a single frame and 5:11 the
    // last six, together all 11 without overlap.
    for (const char* range : {"0:4", "4:5", "5:11"}) {
        AnimateRun run = animate(args({"--frames", "11", "--frames-range", range}));
        ASSERT_EQ(run.code, 0) << run.out;
        // Only meaningful after the first range, since the next one renders frame 4.
        if (std::string(range) == "0:4") {
            EXPECT_FALSE(fs::exists(frame(4, 2))) << "only the frames of the range";
        }
    }
    for (int k = 0; k < 11; ++k) EXPECT_TRUE(readBytes(frame(k, 2)) == whole[k]) << k;

    // A complete frame is left as it is (here one whose pixels were scribbled over).
    std::vector<unsigned char> scribbled = whole[3];
    // Byte 100 lies behind the 18-byte header, in the pixels of the first line. The length stays
    // the same, so the file still counts as complete, and a frame rendered again would lose the
    // change.
    scribbled[100] ^= 0xff;
    writeBytes(frame(3, 2), scribbled);
    ASSERT_EQ(animate(args({"--frames", "11", "-continue"})).code, 0);
    EXPECT_TRUE(readBytes(frame(3, 2)) == scribbled);
}

TEST_F(AnimateFixture, AFrameAnotherRunIsWritingIsLeftToIt) {
    writeKeys({"YAW_ANGLE 0", "YAW_ANGLE 90"});
    ASSERT_EQ(animate(args({"--frames", "3"})).code, 0);
    const std::vector<unsigned char> first = readBytes(frame(1));
    // The frame has to be missing, or -continue would skip it as complete and never meet the lock.
    fs::remove(frame(1));
    // As a second run of the sequence holds frame 1 while it renders it.
    OutputLock other;
    ASSERT_TRUE(other.acquire(frame(1), true));
    AnimateRun run = animate(args({"--frames", "3", "-continue"}));
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.notes.find("another run is writing it"), std::string::npos) << run.notes;
    // A length of 0 shows that the refused run put no pixels into the frame whose lock it did not
    // hold.
    EXPECT_EQ(fileLength(frame(1)), 0) << "the frame is the other run's";
    // Once the lock is gone, the same command finishes the sequence and gives the same bytes as
    // the first run.
    other.release();
    ASSERT_EQ(animate(args({"--frames", "3", "-continue"})).code, 0);
    EXPECT_TRUE(readBytes(frame(1)) == first);
}

TEST_F(AnimateFixture, BadKeysAreReportedByNameBeforeAnythingIsRendered) {
    struct Case {
        const char* name;
        std::string text;  // the second key
        const char* message;
    };
    // Each case spoils the second key in one way, so the messages must name that key and not the
    // first. An empty text stands for a key that is removed.
    const Case cases[] = {
        {"unreadable", "", "Cannot open parameter file '"},
        {"not a parameter file", "OUTPUT_TGAFILE x.tga\nBOGUS 1\nEND\n", "at line 2"},
        {"refused", keyText("x.tga", "NEAR_SURFACE -1"),
         "NEAR_SURFACE (entry 16): must be from 0 to 1e150"},
        {"sizes", keyText("x.tga", "", 40, 24), "XWIDTH_PIXELS is 40, not 32"},
        {"zero slice", keyText("x.tga", "SLICE_NORMAL 0 0 0 0"),
         "SLICE_NORMAL (entry 16): must not be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes both keys anew in each round, which also brings back a key the round before
        // removed.
        writeKeys({"YAW_ANGLE 0", ""});
        if (c.text.empty()) {
            fs::remove(keys[1]);
        } else {
            std::ofstream(keys[1]) << c.text;
        }
        AnimateRun run = animate(args({"--frames", "3"}));
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(keys[1]), std::string::npos) << "names the key\n" << run.out;
        // Frame 0 lies on the intact first key and could have been rendered, so its absence shows
        // that every key is checked beforehand.
        EXPECT_FALSE(fs::exists(frame(0))) << "nothing rendered";
    }
    writeKeys({"YAW_ANGLE 0", "YAW_ANGLE 10"});
    // With three frames the valid numbers are 0 to 2: the range 2:4 and the print of frame 3 go
    // past the end, 2:2 is empty, and 0:1 comes without the number of frames it belongs to.
    const std::vector<std::vector<std::string>> badLines = {
        {"--frames", "0"},         {"--frames", "3", "--frames-range", "2:4"},
        {"--frames", "3", "-x"},   {"--frames", "3", "--print-frame", "3"},
        {"--frames-range", "0:1"}, {"--frames", "3", "--frames-range", "2:2"},
    };
    for (const std::vector<std::string>& line : badLines) {
        AnimateRun run = animate(args(line));
        EXPECT_EQ(run.code, 1) << line.back();
        EXPECT_NE(run.out.find("Usage: zantir animate"), std::string::npos) << line.back();
    }
    // Covers all the lines above at once, since none of them may leave a frame behind.
    EXPECT_FALSE(fs::exists(frame(0)));
}

// Every frame's files are checked against every key and the texture before the first frame is
// rendered: a later frame that would overwrite one stops the sequence before it begins.
TEST_F(AnimateFixture, ALaterFrameThatIsAnInputIsRefusedBeforeTheFirstIsRendered) {
    const std::string texture = writeTexture(dir);
    struct Case {
        const char* what;
        std::string output;  // OUTPUT_TGAFILE of the keys
        std::string extra;
        std::string input;  // the file frame 1 would overwrite
    };
    // The %d takes the frame's number, so frame 1 of "f%d.par" is the second key itself and frame
    // 1 of "ramp%d.tga" is the texture the keys read.
    const Case cases[] = {
        {"a key", dir.path("f%d.par"), "", dir.path("f1.par")},
        {"the texture", dir.path("ramp%d.tga"), "SPHERICAL_TGAMAP " + dir.path("ramp1.tga"),
         dir.path("ramp1.tga")},
    };
    // Made before the loop because the keys of the second case name this copy as their texture.
    fs::copy_file(texture, dir.path("ramp1.tga"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keys.clear();
        // The second key is named as frame 1 of the first pattern.
        for (const char* name : {"k0.par", "f1.par"}) {
            // Taken before the key is added, so it is 0 for the first and 1 for the second, giving
            // yaw angles of 0 and 10.
            const int i = static_cast<int>(keys.size());
            keys.push_back(dir.path(name));
            std::ofstream(keys.back())
                << keyText(c.output, c.extra + "\nYAW_ANGLE " + std::to_string(10 * i));
        }
        // Read after the keys are written, because in the first case the endangered input is one
        // of them.
        const std::string before = readText(c.input);
        AnimateRun run = animate(args({"--frames", "3"}));
        EXPECT_EQ(run.code, 1) << run.out;
        // Frame 1 of three lies halfway between the two keys, so the message has to name both.
        EXPECT_NE(run.out.find("Frame 1 (between keys '" + keys[0] + "' and '" + keys[1] +
                               "') is refused"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(c.input), std::string::npos) << run.out;
        EXPECT_EQ(readText(c.input), before) << "the input is untouched";
        // Frame 0 overwrites no input in either case. Its absence shows that the later frame was
        // found before any rendering.
        EXPECT_FALSE(fs::exists(frameName(c.output, 0, 1).value())) << "nothing rendered";
    }
}

// -continue keeps a complete frame only when it was made from the keys as they are now.
TEST_F(AnimateFixture, ContinueRefusesCompleteFramesOfKeysEditedSince) {
    writeKeys({"YAW_ANGLE 0", "YAW_ANGLE 40"});
    ASSERT_EQ(animate(args({"--frames", "4"})).code, 0);
    std::vector<std::vector<unsigned char>> made;
    for (int k = 0; k < 4; ++k) made.push_back(readBytes(frame(k)));
    // First the plain case: with the same keys the complete frames are accepted, so the refusal
    // below comes from the edit alone.
    ASSERT_EQ(animate(args({"--frames", "4", "-continue"})).code, 0) << "nothing changed";

    writeKeys({"YAW_ANGLE 0", "YAW_ANGLE 45"});
    fs::remove(frame(2));  // missing frames are rendered, whatever keys made the others
    AnimateRun refused = animate(args({"--frames", "4", "-continue"}));
    EXPECT_EQ(refused.code, 1) << refused.out;
    // Only the second key changed. Frame 0 lies on the first and still fits, and frame 2 is
    // missing, which leaves 1 and 3 to be named.
    EXPECT_NE(refused.notes.find("Cannot continue: frames 1, 3 were made from keys that have "
                                 "changed since"),
              std::string::npos)
        << refused.notes;
    // The refusal covers the whole run: rendering frame 2 alone would mix frames of the old keys
    // with one of the new.
    EXPECT_FALSE(fs::exists(frame(2))) << "nothing rendered";
    for (int k : {0, 1, 3}) EXPECT_TRUE(readBytes(frame(k)) == made[k]) << k;

    // Rendered again from the keys as they are, the sequence continues.
    ASSERT_EQ(animate(args({"--frames", "4"})).code, 0);
    AnimateRun resumed = animate(args({"--frames", "4", "-continue"}));
    EXPECT_EQ(resumed.code, 0) << resumed.notes;
    // Shows that the edit changes the picture. Were the last frame the same for 40 and 45 degrees,
    // the refusal above would guard nothing.
    EXPECT_FALSE(readBytes(frame(3)) == made[3]);
}

// Counts the keys give as reals (the highlight's exponent, the occlusion's samples) follow
// their curves rounded, and the shadow switch steps: every frame between valid keys is valid.
TEST_F(AnimateFixture, CountsAndSwitchesBetweenValidKeysStayValid) {
    // On a straight line from 10 to 20 over six steps the exponent would be 11.67 at frame 1, so
    // frames between the keys need rounding to stay whole. The image is small because only
    // parameters are compared here.
    writeKeys({"SHADOWS 0\nSPECULAR 0.5 10\nAMBIENT_OCCLUSION 4 0.5",
               "SHADOWS 6\nSPECULAR 0.5 20\nAMBIENT_OCCLUSION 8 0.5"},
              16, 12);
    AnimateRun run = animate(args({"--frames", "7"}));
    ASSERT_EQ(run.code, 0) << run.out << run.notes;
    double shadows = 0;
    double exponent = 10;
    // Frames 0 and 6 are the keys; only the five between them are interpolated.
    for (int k = 1; k < 6; ++k) {
        AnimateRun printed = animate(args({"--frames", "7", "--print-frame", std::to_string(k)}));
        ASSERT_EQ(printed.code, 0) << printed.out;
        std::ofstream(dir.path("printed.par")) << printed.out;
        const SceneParams p = readParams(dir.path("printed.par"));
        // No value strictly between 0 and 1 may appear, although a curve from 0 to 6 passes
        // through them.
        EXPECT_TRUE(p.shadows == 0 || p.shadows >= 1) << p.shadows;
        EXPECT_GE(p.shadows, shadows) << "the switch steps once, then follows the curve";
        EXPECT_EQ(p.specular[1], std::round(p.specular[1]));
        EXPECT_GE(p.specular[1], exponent);
        EXPECT_EQ(p.occlusion[0], std::round(p.occlusion[0]));
        // Carried to the next round, so each frame is compared with the one before it, and frame 1
        // with the first key's 0 and 10.
        shadows = p.shadows;
        exponent = p.specular[1];
    }
}

// The closing line names the files, not the pattern they were made from.
TEST_F(AnimateFixture, TheClosingLineNamesTheFirstAndTheLastFile) {
    writeKeys({"YAW_ANGLE 0", "YAW_ANGLE 40"});
    AnimateRun three = animate(args({"--frames", "3"}));
    ASSERT_EQ(three.code, 0);
    EXPECT_NE(
        three.out.find("Done, 3 frames saved as '" + frame(0) + "' \u2026 '" + frame(2) + "'\n"),
        std::string::npos)
        << three.out;
    // Nothing is missing now, so the closing line has to say that no frame was rendered.
    AnimateRun again = animate(args({"--frames", "3", "-continue"}));
    EXPECT_NE(again.out.find("' (all already complete: nothing was left to render)"),
              std::string::npos)
        << again.out;
    fs::remove(frame(1));
    // A range of one frame has the same first and last file: the line uses the singular and gives
    // one name without the dots.
    AnimateRun one = animate(args({"--frames", "3", "--frames-range", "1:2"}));
    ASSERT_EQ(one.code, 0);
    EXPECT_NE(one.out.find("Done, 1 frame saved as '" + frame(1) + "'\n"), std::string::npos)
        << one.out;
}

// A sequence slow enough to be stopped in its second frame.
TEST_F(AnimateFixture, ASequenceStoppedOrKilledMidwayContinuesToTheSameBytes) {
    // The high iteration count, the small surface distance and the larger image make each frame
    // slow enough for a signal to land inside it.
    writeKeys({"YAW_ANGLE 0\nNEAR_SURFACE 0.0001", "YAW_ANGLE 30\nNEAR_SURFACE 0.0001"}, 128, 96,
              "3000");
    const std::vector<std::string> options = {"--frames", "3"};
    ASSERT_EQ(animate(args(options)).code, 0);
    std::vector<std::vector<unsigned char>> reference;
    for (int k = 0; k < 3; ++k) reference.push_back(readBytes(frame(k)));

    // A line is 384 bytes, so ten lines behind the header make 3858 bytes and a whole frame 36882.
    const long long lineBytes = 128 * 3;
    struct Case {
        int sig;
        long long fileBytes;  // the signal comes once the second frame's file holds this
    };
    // Once the frame's file holds only its header, the stop lands inside the first lines of
    // the frame, which the tracer gives up: the frame continues from its opening checkpoint.
    const Case cases[] = {
        {SIGINT, 18 + 10 * lineBytes}, {SIGINT, 18}, {SIGKILL, 18 + 10 * lineBytes}};
    for (const Case& c : cases) {
        const int sig = c.sig;
        SCOPED_TRACE(::testing::Message() << (sig == SIGINT ? "SIGINT" : "SIGKILL") << " at "
                                          << c.fileBytes << " bytes");
        // Old files would satisfy the wait below at once; without them, the growth of the second
        // frame's file comes from the child.
        for (int k = 0; k < 3; ++k) fs::remove(frame(k));
        // A process of its own, since SIGKILL would end the tests with it. Unlike animate(), the
        // program itself needs the command's name first.
        std::vector<std::string> command{ZANTIR_BINARY, "animate"};
        for (const std::string& a : args(options)) command.push_back(a);
        ChildProcess child(command, 2, dir.path("child"));
        // In the middle of the second frame, if the machine lets it get there before it ends.
        bool midway = child.waitUntil([&] { return fileLength(frame(1)) >= c.fileBytes; }, 120);
        // Sent even if the wait ran out, so that the child does not go on while the sequence is
        // resumed.
        child.signal(sig);
        ProcessEnd end = child.wait(120);
        // On a machine where the moment was missed, the checks of the interruption are skipped,
        // while those of the resumed sequence still run.
        if (midway) {
            // Holds for a child ended by the signal and for one that exits with an error.
            EXPECT_FALSE(end.exited && end.code == 0) << end.describe();
            EXPECT_LT(fileLength(frame(1)), 18 + 96 * lineBytes) << "stopped within the frame";
            // SIGKILL cannot be caught, so only SIGINT leaves the program time for an exit code
            // and a message.
            if (sig == SIGINT) {
                EXPECT_EQ(end.code, 1) << end.describe();
                EXPECT_NE(end.err.find("Stopped in frame 1"), std::string::npos) << end.err;
            }
        }
        AnimateRun resumed = animate(args({"--frames", "3", "-continue"}));
        ASSERT_EQ(resumed.code, 0) << resumed.out;
        // Equal bytes show that the join between the lines before and after the interruption
        // leaves no trace.
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(readBytes(frame(k)) == reference[k]) << k;
    }
}

}  // namespace
}  // namespace zantir
