// The timing of the keys: frame counts and easings on the command line and in a sequence file,
// and where the frames of such a sequence lie, against the documented formulas.
#include "animate/key_timing.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "animate/animate_command.h"
#include "animate/animate_options.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

TEST(KeyTiming, KeysOnTheCommandLineTakeACountAndAnEasing) {
    struct Case {
        std::string arg;
        std::string file;  // empty: refused
        int frames;
        Easing easing;
    };
    // Suffixes are taken from the end, a last easing first and then a count before it, and
    // whatever does not fit stays in the name. So k.par:ease-in:4 yields the count 4 but keeps
    // ":ease-in" in the file, and :5 stays whole because no name would be left.
    const Case cases[] = {
        {"k.par", "k.par", 0, Easing::Linear},
        {"k.par:48", "k.par", 48, Easing::Linear},
        {"k.par:ease-in", "k.par", 0, Easing::EaseIn},
        {"dir/k.par:7:ease-in-out", "dir/k.par", 7, Easing::EaseInOut},
        {"k.par:1:hold", "k.par", 1, Easing::Hold},
        {"a:b.par", "a:b.par", 0, Easing::Linear},  // a colon in the name
        {"a:12:b.par:3", "a:12:b.par", 3, Easing::Linear},
        {"k.par:slow", "k.par:slow", 0, Easing::Linear},  // no easing: part of the name
        {"k.par:ease-in:4", "k.par:ease-in", 4, Easing::Linear},
        {":5", ":5", 0, Easing::Linear},
        {"k.par:0", "", 0, Easing::Linear},
        {"k.par:1000001:hold", "", 0, Easing::Linear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        std::string error;
        const std::optional<TimedKey> key = parseTimedKey(c.arg, error);
        // Both refused rows carry a number just outside the range, 0 and 1000001. A written 0
        // cannot pass as a count, since frames == 0 is how a key without one is reported.
        if (c.file.empty()) {
            EXPECT_FALSE(key);
            EXPECT_NE(error.find("must be from 1 to 1000000"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(key) << error;
        EXPECT_EQ(key->file, c.file);
        EXPECT_EQ(key->frames, c.frames);
        EXPECT_EQ(key->easing, c.easing);
    }
}

TEST(KeyTiming, TheKeysTimingMustBeWholeAndAgreeWithFrames) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
        int frames;         // when accepted
    };
    // The counts of the keys that lead to another are added, plus one frame for the last key: 4 +
    // 3 + 1 = 8. With --loop the last key leads back to the first, so its own count joins in and
    // no closing frame is added: 4 + 3 + 2 = 9. In the row with 600000 twice each count is within
    // the limit and only the sum goes over it.
    const Case cases[] = {
        {{"a.par:4", "b.par:3", "c.par"}, "", 8},
        {{"a.par:4", "b.par:3", "c.par:2", "--loop"}, "", 9},
        {{"a.par:4", "b.par:3", "c.par", "--frames", "8"}, "", 8},
        {{"a.par:ease-in", "b.par", "--frames", "5"}, "", 5},
        {{"a.par:4", "b.par:3", "c.par", "--frames", "9"}, "make 8 frames, not --frames 9", 0},
        {{"a.par:4", "b.par", "c.par"}, "to every key that leads to another", 0},
        {{"a.par", "b.par", "c.par:ease-out"}, "The last key 'c.par' leads to no other key", 0},
        {{"a.par", "b.par"}, "--frames N is required", 0},
        {{"a.par:600000", "b.par:600000", "c.par"}, "more than 1000000", 0},
        {{"a.par:4", "b.par", "--print-frame", "5"}, "0 to 4", 0},
        {{"a.par:4", "b.par", "--frames-range", "2:6"}, "within the 5 frames", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::string error;
        const std::optional<AnimateOptions> options = parseAnimateOptions(c.args, error);
        if (c.error.empty()) {
            ASSERT_TRUE(options) << error;
            EXPECT_EQ(options->frames, c.frames);
        } else {
            EXPECT_FALSE(options);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(KeyTiming, ASequenceFileListsTheKeysBesideIt) {
    TempDir dir;
    const std::string file = dir.path("film.seq");
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back. The comment, the blank line and the indent before a.par must not produce keys
    // or errors.
    std::ofstream(file) << "# keys of the film\n\n  a.par 12 ease-in\nb.par hold\n/abs/c.par 3\n"
                           "d.par\n";
    std::string error;
    std::optional<std::vector<TimedKey>> keys = readSequenceFile(file, error);
    ASSERT_TRUE(keys) << error;
    ASSERT_EQ(keys->size(), 4u);
    // A relative name is resolved against the folder of the sequence file, not the working
    // directory; the absolute /abs/c.par below stays as written.
    EXPECT_EQ((*keys)[0].file, dir.path("a.par"));
    EXPECT_EQ((*keys)[0].frames, 12);
    EXPECT_EQ((*keys)[0].easing, Easing::EaseIn);
    EXPECT_EQ((*keys)[1].easing, Easing::Hold);
    EXPECT_EQ((*keys)[2].file, "/abs/c.par");
    EXPECT_EQ((*keys)[2].frames, 3);
    EXPECT_EQ((*keys)[3].frames, 0);

    const struct {
        std::string text;
        std::string error;
    } bad[] = {
        {"a.par 4\nb.par 4 ease-in extra\n", "at line 2: a line is KEY.par [FRAMES] [EASING]"},
        {"a.par fast\n", "at line 1: 'fast' is neither a frame count nor an easing"},
        {"a.par ease-in 4\n", "the frame count comes before the easing"},
        {"a.par 4 4\n", "'4' is no easing"},
        {"a.par 0\n", "must be from 1 to"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        // Opening the stream truncates the file, so each bad text is read alone and the line
        // number in its message counts from its own first line.
        std::ofstream(file) << b.text;
        EXPECT_FALSE(readSequenceFile(file, error));
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
    EXPECT_FALSE(readSequenceFile(dir.path("none.seq"), error));
    EXPECT_NE(error.find("Cannot read the sequence file"), std::string::npos) << error;
    EXPECT_FALSE(readSequenceFile(dir.path(""), error)) << "a folder is no sequence file";
}

// Where frame `frame` lies, computed afresh from the documented rule: segment i runs from its
// first frame for counts[i] frames, frame j of it at t = j / counts[i], eased.
double expectedYaw(int frame, const std::vector<int>& counts, const std::vector<std::string>& eases,
                   const std::vector<double>& yaws) {
    // The first frame of segment i. With counts 5, 3, 4 it goes 0, 5, 8, so frame 6 falls in
    // segment 1 at t = 1/3.
    int first = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (frame < first + counts[i]) {
            const double t = static_cast<double>(frame - first) / counts[i];
            const std::string& e = eases[i];
            const double s = e == "ease-in"       ? t * t
                             : e == "ease-out"    ? 1 - (1 - t) * (1 - t)
                             : e == "ease-in-out" ? t * t * (3 - 2 * t)
                             : e == "hold"        ? 0.0
                                                  : t;
            // Frame 2 of the data below has t = 2/5 and ease-in, so s = 0.16 and the yaw is 0 +
            // 0.16 * 40 = 6.4. A held segment has s = 0 and stays on its first key until the next
            // segment begins.
            return yaws[i] + s * (yaws[i + 1] - yaws[i]);
        }
        first += counts[i];
    }
    // Reached once the frame is past every segment, which for counts adding up to 20 means frame
    // 20, the last key itself.
    return yaws.back();
}

TEST(KeyTiming, FramesOfHeldAndEasedSegmentsLieWhereTheFormulaPutsThem) {
    TempDir dir;
    const std::vector<double> yaws = {0, 40, 70, 100, 130, 10};
    // Five segments between six keys, one for each easing, with differing lengths so that a frame
    // assigned to the wrong segment shows up in its yaw.
    const std::vector<int> counts = {5, 3, 4, 6, 2};
    const std::vector<std::string> eases = {"ease-in", "hold", "ease-out", "ease-in-out", "linear"};
    std::string sequence;
    for (std::size_t i = 0; i < yaws.size(); ++i) {
        std::string key = "k";
        key += std::to_string(i);
        key += ".par";
        std::ofstream(dir.path(key))
            << "OUTPUT_TGAFILE " << dir.path("f.tga")
            << "\nXWIDTH_PIXELS 24\nYWIDTH_PIXELS 16\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\n"
               "YWIDTH_REAL 2.4\nQUAT_CONSTANT -0.2 0.8 0 0\nMAX_ITERATIONS 8\n"
               "NEAR_SURFACE 0.01\nBACKGROUND_TOP 0 0 0\nBACKGROUND_BOTTOM 1 1 1\nYAW_ANGLE "
            << yaws[i] << "\nEND\n";
        sequence += key;
        // The last key is written without count or easing because it leads to no other key, and an
        // easing there would be refused.
        if (i < counts.size()) {
            sequence += ' ';
            sequence += std::to_string(counts[i]);
            sequence += ' ';
            sequence += eases[i];
        }
        sequence += "\n";
    }
    std::ofstream(dir.path("film.seq")) << sequence;
    // One frame more than the counts add up to, for the last key: 21 frames, numbered 0 to 20.
    const int frames = 5 + 3 + 4 + 6 + 2 + 1;

    // Runs the whole command on a fresh fake platform, so out holds the output of this call alone.
    // The pointers in argv refer to the strings in args, which the lambda owns by value and keeps
    // alive until runAnimate returns.
    auto animate = [&](std::vector<std::string> args, std::string& out) {
        FakePlatform fake;
        Platform platform = fake.platform();
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        const int code = runAnimate(static_cast<int>(argv.size()), argv.data(), platform);
        out = fake.console.out;
        return code;
    };
    for (int k = 0; k < frames; ++k) {
        SCOPED_TRACE(::testing::Message() << "frame " << k);
        std::string out;
        // --linear is needed because expectedYaw blends the two neighbouring keys in a straight
        // line, while the default path is a spline.
        ASSERT_EQ(
            animate({dir.path("film.seq"), "--linear", "--print-frame", std::to_string(k)}, out), 0)
            << out;
        // The leading line break ties the match to the start of a line, and 11 is the length of
        // the searched text, so atof starts at the number.
        const std::size_t at = out.find("\nYAW_ANGLE ");
        const double yaw = at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 11);
        const double expected = expectedYaw(k, counts, eases, yaws);
        EXPECT_NEAR(yaw, expected, 1e-9) << out;
    }

    // A range of the new timing renders the held frames, which are the key itself.
    const int savedThreads = omp_get_max_threads();
    omp_set_num_threads(2);
    std::string out;
    ASSERT_EQ(animate({dir.path("film.seq"), "--frames-range", "5:9"}, out), 0) << out;
    omp_set_num_threads(savedThreads);
    // Segment 1 holds key 1 over frames 5 to 7, all at yaw 40, so their images must match byte for
    // byte. Frame 8 opens the next segment at yaw 70 and must differ. The names have two digits
    // because the whole sequence ends at frame 20, whatever range is rendered.
    EXPECT_EQ(readBytes(dir.path("f05.tga")), readBytes(dir.path("f06.tga")));
    EXPECT_EQ(readBytes(dir.path("f05.tga")), readBytes(dir.path("f07.tga")));
    EXPECT_NE(readBytes(dir.path("f07.tga")), readBytes(dir.path("f08.tga")));
}

}  // namespace
}  // namespace zantir
