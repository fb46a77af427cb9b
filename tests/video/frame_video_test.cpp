// Videos of "zantir animate --video" read back by an independent decoder (Debian's ffprobe and
// ffmpeg): their codec, size, rate and frame count, and their pixels against the frames.
#include "video/frame_video.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "animate/animate_command.h"
#include "support/child_process.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "video/frame_pixels.h"
#include "video/video_encoder.h"

namespace zantir {
namespace {

namespace fs = std::filesystem;

// The full path of a program on PATH, or empty.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry of PATH leaves the bare program name here, which is then looked up in the
        // current directory, as a shell does.
        const fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// The keys of a small turning scene, `width` x `height`.
std::string keyText(const std::string& output, double yaw, int width, int height) {
    // keys() varies only the yaw between its files, so the frames of an animation differ by a turn
    // of the same body.
    return "OUTPUT_TGAFILE " + output + "\nXWIDTH_PIXELS " + std::to_string(width) +
           "\nYWIDTH_PIXELS " + std::to_string(height) +
           "\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\nYWIDTH_REAL 2.4\n"
           "QUAT_CONSTANT -0.2 0.8 0 0\nMAX_ITERATIONS 12\nNEAR_SURFACE 0.004\n"
           "COLOR_AMBIENT 0.1 0.08 0.15\nCOLOR_DIFFUSE 0.9 0.7 0.3\n"
           "BACKGROUND_TOP 0.05 0.07 0.2\nBACKGROUND_BOTTOM 0.55 0.6 0.8\n"
           "LIGHT_DIRECTION 1 -1 -1\nPITCH_ANGLE 20\nYAW_ANGLE " +
           std::to_string(yaw) + "\nEND\n";
}

// What ffprobe says of a video's first video stream. A value it does not print keeps its empty or
// zero default and so fails the comparison with what was asked; the rate stays text because
// ffprobe gives it as a fraction, such as 25/1.
struct Probe {
    std::string codec;
    int width = 0;
    int height = 0;
    std::string rate;
    int frames = 0;
};

// Runs the animate command inside the test process and reads its videos back with the installed
// tools. Key files, frames, videos and the tools' logs share one directory, so a later run in the
// same test overwrites the earlier one's frames.
struct VideoFixture : ::testing::Test {
    TempDir dir;
    std::string ffmpeg = onPath("ffmpeg");
    std::string ffprobe = onPath("ffprobe");
    // Read while the fixture is built, before SetUp() changes it; TearDown() puts it back, as the
    // OpenMP setting would otherwise carry over into later tests.
    int threads = omp_get_max_threads();

    void SetUp() override {
        if (!videoSupported()) GTEST_SKIP() << "built without FFmpeg's libraries: no video";
        if (ffmpeg.empty() || ffprobe.empty()) {
            GTEST_SKIP() << "ffmpeg and ffprobe (Debian: ffmpeg) are not installed: the videos "
                            "cannot be read back";
        }
        omp_set_num_threads(2);
    }
    void TearDown() override { omp_set_num_threads(threads); }

    // Three key files at yaw 0, 25 and 50 degrees, all with the output name f.tga; the command
    // numbers its frames from that name as f0.tga, f1.tga and on, which is what frame() spells.
    std::vector<std::string> keys(int width, int height) {
        std::vector<std::string> names;
        for (int k = 0; k < 3; ++k) {
            names.push_back(dir.path("key" + std::to_string(k) + ".par"));
            // The temporary stream closes at the end of this statement, so the file is complete
            // before a run reads it.
            std::ofstream(names.back()) << keyText(dir.path("f.tga"), 25.0 * k, width, height);
        }
        return names;
    }
    std::string frame(int k) const {
        std::string name = "f";
        name += std::to_string(k);
        return dir.path(name + ".tga");
    }

    int animate(std::vector<std::string> args, std::string* out = nullptr) {
        FakePlatform fake;
        Platform platform = fake.platform();
        std::vector<const char*> argv;
        // The pointers refer to the strings of `args`, which is a copy owned by this call and must
        // not change until runAnimate() returns.
        for (const std::string& a : args) argv.push_back(a.c_str());
        const int code = runAnimate(static_cast<int>(argv.size()), argv.data(), platform);
        if (out != nullptr) *out = fake.console.out + fake.console.notes;
        return code;
    }

    Probe probe(const std::string& video) {
        // With -count_frames ffprobe decodes the stream and counts what it gets in nb_read_frames,
        // so the number does not rest on what the container claims. The output format nw=1 drops
        // the section lines and leaves one key=value per line.
        ProcessEnd end = ChildProcess({ffprobe, "-v", "error", "-count_frames", "-select_streams",
                                       "v:0", "-show_entries",
                                       "stream=codec_name,width,height,r_frame_rate,nb_read_frames",
                                       "-of", "default=nw=1", video},
                                      0, dir.path("probe"))
                             .wait(120);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        Probe p;
        std::istringstream lines(end.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "codec_name") p.codec = value;
            if (key == "width") p.width = std::atoi(value.c_str());
            if (key == "height") p.height = std::atoi(value.c_str());
            if (key == "r_frame_rate") p.rate = value;
            if (key == "nb_read_frames") p.frames = std::atoi(value.c_str());
        }
        return p;
    }

    // Every frame of the video decoded to red, green, blue bytes.
    std::string decode(const std::string& video) {
        // The name is the same for each video, hence -y, which lets ffmpeg overwrite the last
        // result. The rgb24 rows are packed without padding, so the size is exactly width x height
        // x 3 x frames.
        const std::string raw = dir.path("decoded.rgb");
        ProcessEnd end = ChildProcess({ffmpeg, "-v", "error", "-y", "-i", video, "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", raw},
                                      0, dir.path("decode"))
                             .wait(120);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        return readText(raw);
    }
};

// The peak signal-to-noise ratio, in dB, of decoded frame `k` (frames `videoWidth` pixels
// across) against the TGA frame, over the frame's own pixels.
double psnr(const std::string& decoded, int k, int videoWidth, int videoHeight,
            const FramePixels& frame) {
    const std::size_t frameBytes = static_cast<std::size_t>(videoWidth) * videoHeight * 3;
    double squares = 0.0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // The two offsets use different row lengths, as a video can be wider than its frame.
            // For x 2, y 1 of frame 1 in a 46 x 32 video of 45 x 31 frames: 4416 + (46 + 2) x 3 =
            // 4560 here, and (45 + 2) x 3 = 141 in the TGA. The added column and row are not
            // compared.
            const std::size_t at = frameBytes * static_cast<std::size_t>(k) +
                                   (static_cast<std::size_t>(y) * videoWidth + x) * 3;
            const std::size_t tga = (static_cast<std::size_t>(y) * frame.width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                // The decoded bytes run red, green, blue and the frame's blue, green, red, so 2 -
                // c pairs them. The cast keeps bytes above 127 from turning negative where char is
                // signed.
                const double d = static_cast<unsigned char>(decoded[at + c]) -
                                 static_cast<double>(frame.bgr[tga + 2 - c]);
                squares += d * d;
            }
        }
    }
    const double mean = squares / (3.0 * frame.width * frame.height);
    // Equal pixels would divide by zero, so they get 99. One byte off by one in a 96 x 64 frame
    // gives a mean of 1 / 18432, or about 90.8 dB, so a limit of 99 lets only exact frames pass at
    // the sizes used here.
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

TEST_F(VideoFixture, EachFormatDecodesToItsFramesWithTheCodecSizeAndRateAsked) {
    // The file's extension is all that tells the command which codec to use; no option names it.
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::string codec;
        int width, height;  // of the frames; 4:2:0 videos round odd sides up
        int videoWidth, videoHeight;
        std::string rate;
        // dB in every frame; 99: the pixels exactly. Frames this small are mostly edges, which
        // halved colour resolution blurs: 4:2:0 gives 26 to 30 dB here at the default quality
        // (36 dB on the 640x360 frames of examples/animations/turn); swapped channels or a
        // wrong colour matrix give far less.
        double leastPsnr;
    };
    // Cases without --fps expect the default of 25. GIF counts delays in hundredths of a second,
    // and 25 and 4 frames a second come out whole there (4 and 25 hundredths).
    const Case cases[] = {
        {"film.mp4", {}, "h264", 96, 64, 96, 64, "25/1", 24.0},
        {"film.webm", {"--fps", "30"}, "vp9", 96, 64, 96, 64, "30/1", 24.0},
        {"film.mkv", {"--fps", "12"}, "ffv1", 96, 64, 96, 64, "12/1", 99.0},
        {"film.gif", {}, "gif", 96, 64, 96, 64, "25/1", 28.0},
        {"odd.mp4", {"--video-quality", "10"}, "h264", 45, 31, 46, 32, "25/1", 24.0},
        {"odd.mkv", {}, "ffv1", 45, 31, 45, 31, "25/1", 99.0},
        {"one.mkv", {}, "ffv1", 1, 1, 1, 1, "25/1", 99.0},
        {"one.mp4", {}, "h264", 1, 1, 2, 2, "25/1", 24.0},
        {"slow.gif", {"--fps", "4"}, "gif", 20, 10, 20, 10, "4/1", 28.0},
    };
    const int frames = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case rewrites the same key files and f0.tga to f6.tga, so its video must be
        // compared before the next case starts.
        std::vector<std::string> args = keys(c.width, c.height);
        const std::string video = dir.path(c.file);
        args.insert(args.end(), {"--frames", std::to_string(frames), "--video", video});
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string out;
        ASSERT_EQ(animate(args, &out), 0) << out;
        EXPECT_FALSE(temporaryLeftBeside(video));

        const Probe p = probe(video);
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.width, c.videoWidth);
        EXPECT_EQ(p.height, c.videoHeight);
        EXPECT_EQ(p.rate, c.rate);
        EXPECT_EQ(p.frames, frames);

        const std::string decoded = decode(video);
        // This has to stop the test on a mismatch, since psnr() indexes the string unchecked: 96 x
        // 64 x 3 x 7 = 129024 bytes for the first case.
        ASSERT_EQ(decoded.size(),
                  static_cast<std::size_t>(c.videoWidth) * c.videoHeight * 3 * frames);
        for (int k = 0; k < frames; ++k) {
            FramePixels pixels;
            std::string problem;
            ASSERT_TRUE(readFramePixels(frame(k), pixels, problem)) << problem;
            EXPECT_GE(psnr(decoded, k, c.videoWidth, c.videoHeight, pixels), c.leastPsnr)
                << "frame " << k;
        }
    }
}

// The end of a range is exclusive: 0:2 renders frames 0 and 1 and 2:4 the other two. The first run
// succeeds without a video, and the second builds one from all four, two of them found on disk.
TEST_F(VideoFixture, ARangeLeavesTheVideoToTheRunThatCompletesTheFrames) {
    std::vector<std::string> args = keys(48, 32);
    const std::string video = dir.path("film.mkv");
    args.insert(args.end(), {"--frames", "4", "--video", video});
    std::vector<std::string> first = args, second = args;
    first.insert(first.end(), {"--frames-range", "0:2"});
    second.insert(second.end(), {"--frames-range", "2:4"});
    std::string out;
    ASSERT_EQ(animate(first, &out), 0) << out;
    EXPECT_NE(out.find("waits for the other frames: 2 of the 4"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(video));
    ASSERT_EQ(animate(second, &out), 0) << out;
    EXPECT_EQ(probe(video).frames, 4);
}

TEST_F(VideoFixture, AStopWhileEncodingLeavesNoVideoAndContinueEncodesEveryFrame) {
    // Enough frames that the encoding lasts a while; the frames are rendered beforehand.
    std::vector<std::string> args = keys(160, 120);
    const std::string video = dir.path("film.webm");
    const int frames = 60;
    args.insert(args.end(), {"--frames", std::to_string(frames), "--video", video});
    std::string out;
    ASSERT_EQ(animate(args, &out), 0) << out;
    std::vector<std::string> reference;
    for (int k = 0; k < frames; ++k) reference.push_back(readText(frame(k)));
    // Added only after the full run above, so that the later runs, in the child and in this
    // process, find the frames done and go on to the encoding.
    args.push_back("-continue");

    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(::testing::Message() << "signal " << sig);
        // Otherwise the video of the run before would still be there and fail the check that a
        // stopped run leaves none.
        fs::remove(video);
        std::vector<std::string> command{ZANTIR_BINARY, "animate"};
        command.insert(command.end(), args.begin(), args.end());
        ChildProcess child(command, 2, dir.path("child"));
        // The temporary file beside the video is the sign that encoding has begun. If it is not
        // seen, the checks on the stop are skipped, while those on the frames and on continuing
        // still apply.
        const bool encoding = child.waitUntil([&] { return temporaryLeftBeside(video); }, 120);
        child.signal(sig);
        const ProcessEnd end = child.wait(120);
        if (encoding) {
            EXPECT_FALSE(end.exited && end.code == 0) << end.describe();
            EXPECT_FALSE(fs::exists(video)) << "no video under its name";
            // SIGKILL cannot be caught, so only the other two signals can give an exit code, a
            // message and a removed temporary file.
            if (sig != SIGKILL) {
                EXPECT_EQ(end.code, 1) << end.describe();
                EXPECT_NE(end.err.find("Stopped while encoding"), std::string::npos) << end.err;
                EXPECT_FALSE(temporaryLeftBeside(video));
            }
        }
        // Comparing inside EXPECT_TRUE makes a failure print the frame's number instead of two
        // binary files.
        for (int k = 0; k < frames; ++k) EXPECT_TRUE(readText(frame(k)) == reference[k]) << k;
        ASSERT_EQ(animate(args, &out), 0) << out;
        // After SIGKILL this also shows that the continued run cleared away whatever the killed
        // one left, since the search matches a temporary file of any run.
        EXPECT_FALSE(temporaryLeftBeside(video));
        EXPECT_EQ(probe(video).frames, frames);
    }
}

}  // namespace
}  // namespace zantir
