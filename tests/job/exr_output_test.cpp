// The EXR file beside the TGA, read back by OpenImageIO's oiiotool: its colour is the TGA's in
// linear light, its passes those of the unit ball (c = 0) worked out by hand, and its bytes are
// the same for every thread count and after a stop and -continue.

#include "job/exr_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run_sequence.h"
#include "image/exr_writer.h"
#include "support/fake_platform.h"
#include "support/scenes.h"
#include "support/stopped_render.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// The pixels start after these 18 bytes, three bytes each in the order blue, green, red. In the
// 41-wide image, pixel (20, 20) starts at byte 18 + (20 * 41 + 20) * 3 = 2538.
constexpr std::size_t kHeader = 18;

// The shell is asked for oiiotool only when this build can write EXR files at all. Tests that read
// pixels back skip when either is absent.
bool haveReader() {
    return exrAvailable() && std::system("command -v oiiotool >/dev/null 2>&1") == 0;
}

// Collects the command's standard output until end of file. If the pipe can't be opened the text
// is empty, which readExr turns into an image without pixels.
std::string outputOf(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// Every pixel's channels in the order oiiotool lists them, by (x, y).
struct ExrImage {
    std::vector<std::string> channels;
    std::map<std::pair<int, int>, std::vector<double>> pixels;
    // A channel's position in `channels` is also its position in each pixel's vector. An unknown
    // channel fails the test and yields 0, so the checks go on, while a pixel that was not read
    // throws from the map.
    double at(int x, int y, const std::string& channel) const {
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (channels[i] == channel) return pixels.at({x, y})[i];
        }
        ADD_FAILURE() << "no channel " << channel;
        return 0;
    }
};

ExrImage readExr(const std::string& file) {
    ExrImage image;
    std::istringstream info(outputOf("oiiotool --info -v '" + file + "'"));
    for (std::string line; std::getline(info, line);) {
        const std::size_t list = line.find("channel list:");
        if (list == std::string::npos) continue;
        // The 13 skipped characters are "channel list:" itself. The rest is read as pairs of
        // words, a name and its type in brackets, and the type is dropped, so this relies on a
        // type following every name.
        std::istringstream names(line.substr(list + 13));
        for (std::string name, type; names >> name >> type;) image.channels.push_back(name);
    }
    std::istringstream dump(outputOf("oiiotool --dumpdata '" + file + "'"));
    for (std::string line; std::getline(dump, line);) {
        int x, y, used = 0;
        // %n is not counted in sscanf's result, so 2 means both coordinates were read. `used`
        // stays 0 unless the text after them matched too; then it is the offset of the first
        // value.
        if (std::sscanf(line.c_str(), " Pixel (%d, %d): %n", &x, &y, &used) != 2 || used == 0)
            continue;
        std::istringstream values(line.substr(static_cast<std::size_t>(used)));
        std::vector<double> v;
        // strtod accepts "inf", which extracting a double from a stream does not, and the depth of
        // the background is infinite.
        for (std::string word; values >> word;) v.push_back(std::strtod(word.c_str(), nullptr));
        image.pixels[{x, y}] = v;
    }
    return image;
}

// The unit ball seen straight on, 41 x 41 pixels over a 2.4-unit window, lit from the viewer.
SceneParams ball(const TempDir& dir) {
    SceneParams p = smallScene(dir.path("ball.tga"), 41, 41);
    // With c = 0 the iteration just squares, so the points that stay bounded are those of modulus
    // at most 1.
    p.juliaConstant = Quaternion{};
    p.yaw = p.pitch = 0;
    p.realWidth = p.realHeight = 2.4;
    p.nearSurface = 0.0005;
    p.lightDirection = Vec3{0, 0, -1};
    p.exrFile = dir.path("ball.exr");
    return p;
}

TEST(ExrOutput, PassesAreThoseOfTheUnitBall) {
    if (!haveReader()) GTEST_SKIP() << "no OpenEXR in this build, or no oiiotool";
    for (double fov : {0.0, 40.0}) {
        SCOPED_TRACE(fov == 0 ? "parallel" : "perspective");
        TempDir dir;
        SceneParams p = ball(dir);
        p.perspective = fov;
        p.orbitColoring = Real2{1, 0.5};
        ASSERT_EQ(runWhole(p), 0);
        const ExrImage exr = readExr(p.exrFile);
        ASSERT_EQ(exr.pixels.size(), 41u * 41u);
        const std::vector<unsigned char> tga = readBytes(p.outputFile);
        const double spacing = 2.4 / 41;
        // Half the window, 1.2, seen under half the angle: at 40 degrees the eye is 1.2 /
        // tan(20°), about 3.297, from the window's plane through the ball's centre.
        const double eyeDistance = fov == 0 ? 0 : 1.2 / std::tan(fov / 2 * std::numbers::pi / 180);
        int inside = 0;
        for (int y = 0; y < 41; ++y) {
            for (int x = 0; x < 41; ++x) {
                // The odd size puts pixel 20 exactly on the axis. Rows run downwards, so row 0 is
                // at y = 20 * 2.4 / 41, about 1.17.
                const Vec3 window{(x - 20) * spacing, (20 - y) * spacing, 0};
                // The ray: from the front of the view along -z, or from the eye through the window.
                const Vec3 origin =
                    fov == 0 ? Vec3{window.x, window.y, 2.5} : Vec3{0, 0, eyeDistance};
                const Vec3 d =
                    fov == 0 ? Vec3{0, 0, -1} : normalised(Vec3{window.x, window.y, -eyeDistance});
                // The distance along the ray to its point nearest the ball's centre. By Pythagoras
                // `passes2` is then the squared distance by which the ray misses the centre: below
                // 1 it hits the ball.
                const double along = -dot(origin, d);
                const double passes2 = dot(origin, origin) - along * along;
                const unsigned char* bgr =
                    &tga[kHeader + (static_cast<std::size_t>(y) * 41 + x) * 3];
                // The colour, stored as half floats, is the TGA's before it was cut to 8 bits.
                for (const auto& [channel, byte] :
                     {std::pair{"R", bgr[2]}, std::pair{"B", bgr[0]}}) {
                    const double v = exr.at(x, y, channel);
                    // A byte b stands for the values from b / 255 up to (b + 1) / 255, widened
                    // here by 0.002 for the rounding to half. Byte 128 allows about 0.500 to
                    // 0.508.
                    EXPECT_GE(v, byte / 255.0 - 0.002) << channel << " " << x << "," << y;
                    EXPECT_LE(v, (byte + 1) / 255.0 + 0.002) << channel << " " << x << "," << y;
                }
                if (passes2 > 1.05) {
                    EXPECT_TRUE(std::isinf(exr.at(x, y, "Z"))) << x << "," << y;
                    EXPECT_EQ(exr.at(x, y, "N.Z"), 0) << x << "," << y;
                    continue;
                }
                // Near the edge the depth changes steeply with the ray's position, so small errors
                // would exceed the tolerances below. The colour has already been checked there.
                if (passes2 > 0.9) continue;  // the rim
                // The nearer of the two crossings, half a chord before the closest point. In the
                // parallel view pixel (30, 20) has passes2 of about 0.343, so t = 2.5 - 0.811 =
                // 1.689. The radius is 1, so the point hit, (0.585, 0, 0.811), is also its own
                // normal.
                const double t = along - std::sqrt(1 - passes2);
                const Vec3 surface{origin.x + d.x * t, origin.y + d.y * t, origin.z + d.z * t};
                EXPECT_NEAR(exr.at(x, y, "Z"), t, 0.004) << x << "," << y;
                EXPECT_NEAR(exr.at(x, y, "N.X"), surface.x, 0.01) << x << "," << y;
                EXPECT_NEAR(exr.at(x, y, "N.Y"), surface.y, 0.01) << x << "," << y;
                EXPECT_NEAR(exr.at(x, y, "N.Z"), surface.z, 0.01) << x << "," << y;
                // With c = 0 the orbit of a point outside the ball only grows: its trap is its
                // own modulus, 1 within the refinement.
                EXPECT_NEAR(exr.at(x, y, "orbit"), 1.0, 0.003) << x << "," << y;
                ++inside;
            }
        }
        // Keeps the test from succeeding with nearly all pixels skipped. In the parallel view
        // about pi * 0.9 / spacing², some 825 pixels, are expected.
        EXPECT_GT(inside, 600);
    }
}

TEST(ExrOutput, TheSameBytesForEveryThreadCountAndAfterAStopAndContinue) {
    if (!exrAvailable()) GTEST_SKIP() << "no OpenEXR in this build";
    struct Case {
        const char* what;
        double fov;
        int bits;
        double gamma;
    };
    const Case cases[] = {{"parallel, half", 0, 16, 1},
                          {"perspective, float, gamma 2.2", 50, 32, 2.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scenes differ only in their directory, so equal bytes also show that the paths leave
        // no trace in the EXR.
        auto sceneIn = [&](const TempDir& dir) {
            SceneParams p = smallScene(dir.path("image.tga"), 40, 30);
            p.exrFile = dir.path("image.exr");
            p.exrBits = static_cast<std::int16_t>(c.bits);
            p.perspective = c.fov;
            p.gamma = c.gamma;
            p.orbitColoring = Real2{2, 0.5};
            return p;
        };
        TempDir whole, stopped;
        const SceneParams reference = sceneIn(whole);
        ASSERT_EQ(runWhole(reference), 0);
        const std::vector<unsigned char> exr = readBytes(reference.exrFile);
        // Two empty files would compare equal, so the reference must have content first.
        ASSERT_GT(exr.size(), 100u);

        SceneParams p = sceneIn(stopped);
        renderUntil(p, 11);
        // Set only after the stop: the first run has to begin the image, and this one has to pick
        // up what it left.
        p.continueFlag = 1;
        ASSERT_EQ(runWhole(p), 0);
        EXPECT_TRUE(readBytes(p.exrFile) == exr);

        for (int threads : {1, 3, 8}) {
            FakePlatform fake;
            RenderContext context;
            Platform platform = fake.platform();
            SceneParams again = reference;
            again.continueFlag = 1;  // the finished image, as it is
            // A name of its own, so that the comparison reads what this loop wrote and not the
            // reference EXR.
            again.exrFile = whole.path("again.exr");
            // Setting up with the continue flag gives the context the finished image, from which
            // the EXR is made directly without a render call; only the thread count varies between
            // the rounds.
            ASSERT_EQ(setupScene(again, context, platform), 1) << fake.console.out;
            ASSERT_TRUE(writeExrOutput(again, context, threads, fake.console)) << fake.console.out;
            EXPECT_TRUE(readBytes(again.exrFile) == exr) << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace zantir
