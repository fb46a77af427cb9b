// The image job through every front end that runs it: a single image (zantir) and a frame of a
// sequence (zantir animate; zantir-mpi runs the same two, see tests/mpi; the explorer's
// downloads, see tests/explore). Each case holds for each: the same bytes as a plain render,
// the 16-bit PNG and the EXR, a stop and its exact resume, an EXR lost after the image was
// finished made on a resume, a resume refused when the parameters changed, an output that is
// an input or another output refused.
#include "job/image_job.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "animate/animate_command.h"
#include "animate/frame_name.h"
#include "app/program.h"
#include "image/deep_lines.h"
#include "image/exr_writer.h"
#include "image/png_writer.h"
#include "job/exr_output.h"
#include "platform/break_key.h"
#include "render/band_memory.h"
#include "scene/parameter_writer.h"
#include "support/child_process.h"
#include "support/fake_platform.h"
#include "support/render_scene.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

namespace fs = std::filesystem;

enum class FrontEnd { image, frame };

std::string frontEndName(const ::testing::TestParamInfo<FrontEnd>& info) {
    return info.param == FrontEnd::image ? "Image" : "Frame";
}

// A clock a second ahead at each reading, so that the renderer takes a line at a time, on which
// the break key is pressed twice at reading `stopAt` (0: never): the lines being traced are
// given up at once, however fast the machine.
class StoppingClock : public FakeClock {
  public:
    double preciseSeconds() const override {
        reading += 1.0;
        if (stopAt > 0 && --stopAt == 0) {
            requestBreak();
            requestBreak();
        }
        return reading;
    }
    mutable double reading = 0.0;
    mutable int stopAt = 0;
};

struct FrontEndRun {
    int code;
    std::string out;
    std::string notes;
};

struct FrontEndTest : ::testing::TestWithParam<FrontEnd> {
    TempDir dir;
    int threads = omp_get_max_threads();
    std::uint64_t freeBytes = std::uint64_t{1} << 30;  // what the platform says is free

    void SetUp() override {
        omp_set_num_threads(2);
        clearBreak();
    }
    void TearDown() override {
        clearBreak();
        omp_set_num_threads(threads);
    }

    bool frame() const { return GetParam() == FrontEnd::frame; }
    // The files the front end reads: the parameter file, or the two keys of a one-frame
    // sequence (its frame is the first key).
    std::vector<std::string> inputs() const {
        if (frame()) return {dir.path("k0.par"), dir.path("k1.par")};
        return {dir.path("scene.par")};
    }
    // What OUTPUT_TGAFILE, OUTPUT_PNGFILE or OUTPUT_EXRFILE says for the file `name`: a frame's
    // name has the field for its number.
    std::string named(const std::string& name) const {
        if (!frame()) return dir.path(name);
        const fs::path path(name);
        return dir.path(path.stem().string() + "%d" + path.extension().string());
    }
    // The file the front end writes for `name`.
    std::string written(const std::string& name) const {
        return frame() ? frameName(named(name), 0, 1).value() : dir.path(name);
    }
    // A scene slow enough to be stopped within its lines.
    SceneParams scene() const {
        SceneParams p = smallScene(named("img.tga"), 64, 48);
        p.maxIterations = 400;
        p.nearSurface = 0.0005;
        return p;
    }

    FrontEndRun run(const SceneParams& p, bool resume, int stopAt = 0) {
        for (const std::string& input : inputs()) EXPECT_TRUE(writeParameterFile(input, p));
        FakePlatform fake;
        fake.memory.freeBytes = freeBytes;
        StoppingClock clock;
        clock.stopAt = stopAt;
        Platform platform{fake.console, clock, fake.tone, fake.memory};
        std::vector<std::string> args;
        if (frame()) {
            args = {inputs()[0], inputs()[1], "--frames", "1"};
        } else {
            args = {"zantir", inputs()[0]};
        }
        if (resume) args.push_back("-continue");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        const int argc = static_cast<int>(argv.size());
        const int code = frame() ? runAnimate(argc, argv.data(), platform)
                                 : runProgram(argc, argv.data(), platform);
        clearBreak();
        return FrontEndRun{code, fake.console.out, fake.console.notes};
    }

    // The image, its 16-bit PNG and its EXR as a plain render makes them.
    struct Reference {
        std::vector<unsigned char> tga;
        std::string png;
        std::vector<unsigned char> exr;
    };
    Reference reference(SceneParams p) const {
        p.outputFile = dir.path("reference.tga");
        p.pngFile = p.pngFile.empty() ? std::string() : dir.path("reference.png");
        p.exrFile = p.exrFile.empty() ? std::string() : dir.path("reference.exr");
        Reference ref{renderScene(p, 2).bytes, {}, {}};
        if (!p.pngFile.empty()) {
            RecordingConsole console;
            const std::string deep =
                p.pngBits == 16 ? DeepLines::pathFor(p.outputFile) : std::string();
            EXPECT_TRUE(writePngFromTga(p.outputFile, p.pngFile, console, deep)) << console.notes;
            ref.png = readText(p.pngFile);
        }
        if (!p.exrFile.empty()) {
            // From the finished image as it is, with its 16-bit lines.
            FakePlatform fake;
            Platform platform = fake.platform();
            RenderContext context;
            p.continueFlag = true;
            EXPECT_EQ(setupScene(p, context, platform), 1) << fake.console.out;
            EXPECT_TRUE(writeExrOutput(p, context, 2, fake.console)) << fake.console.out;
            ref.exr = readBytes(p.exrFile);
        }
        return ref;
    }
};

// What OpenImageIO's oiiotool says of an EXR file: its size and channels.
std::string exrInfo(const std::string& file) {
    std::string text;
    if (FILE* pipe = popen(("oiiotool --info -v '" + file + "' 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, n);
        }
        pclose(pipe);
    }
    return text;
}

bool canWriteExr() {
    return exrAvailable() && std::system("command -v oiiotool >/dev/null 2>&1") == 0;
}

TEST_P(FrontEndTest, WritesThePlainRendersBytesAndItsSixteenBitPng) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(::testing::Message() << bits << "-bit PNG");
        SceneParams p = scene();
        p.maxIterations = 12;
        p.pngFile = named("img.png");
        p.pngBits = static_cast<std::int16_t>(bits);
        const Reference ref = reference(p);
        const FrontEndRun done = run(p, false);
        ASSERT_EQ(done.code, 0) << done.out << done.notes;
        EXPECT_TRUE(readBytes(written("img.tga")) == ref.tga);
        const std::string png = readText(written("img.png"));
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png[24], bits) << "the bit depth in the PNG header";
        EXPECT_TRUE(png == ref.png) << "PNG bytes differ";
    }
}

TEST_P(FrontEndTest, WritesThePlainRendersExrUnderItsOwnName) {
    if (!canWriteExr()) GTEST_SKIP() << "no OpenEXR in this build, or no oiiotool";
    for (int bits : {16, 32}) {
        SCOPED_TRACE(::testing::Message() << bits << "-bit EXR colour");
        SceneParams p = scene();
        p.maxIterations = 12;
        p.exrFile = named("img.exr");
        p.exrBits = static_cast<std::int16_t>(bits);
        const Reference ref = reference(p);
        const FrontEndRun done = run(p, false);
        ASSERT_EQ(done.code, 0) << done.out << done.notes;
        EXPECT_TRUE(readBytes(written("img.tga")) == ref.tga);
        const std::string info = exrInfo(written("img.exr"));
        // The colour as half or float, the passes as floats.
        EXPECT_NE(info.find(bits == 16 ? "64 x   48, 8 channel, half/half/half/float"
                                       : "64 x   48, 8 channel, float openexr"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("R"), std::string::npos) << info;
        for (const char* pass : {"Z", "N.X", "N.Y", "N.Z", "orbit"}) {
            EXPECT_NE(info.find(std::string(", ") + pass), std::string::npos) << pass << info;
        }
        EXPECT_TRUE(readBytes(written("img.exr")) == ref.exr) << "EXR bytes differ";
    }
}

TEST_P(FrontEndTest, AnExrLostAfterTheImageWasFinishedIsMadeOnAResume) {
    if (!canWriteExr()) GTEST_SKIP() << "no OpenEXR in this build, or no oiiotool";
    SceneParams p = scene();
    p.maxIterations = 12;
    p.exrFile = named("img.exr");
    const Reference ref = reference(p);
    ASSERT_EQ(run(p, false).code, 0);
    // As a kill between the image and its EXR leaves it.
    ASSERT_TRUE(fs::remove(written("img.exr")));
    const FrontEndRun resumed = run(p, true);
    ASSERT_EQ(resumed.code, 0) << resumed.out << resumed.notes;
    EXPECT_TRUE(readBytes(written("img.tga")) == ref.tga);
    EXPECT_TRUE(readBytes(written("img.exr")) == ref.exr) << "EXR bytes differ";
}

TEST_P(FrontEndTest, AStoppedImageResumesToTheSameBytes) {
    SceneParams p = scene();
    if (canWriteExr()) p.exrFile = named("img.exr");
    const Reference ref = reference(p);
    const FrontEndRun stopped = run(p, false, 6);
    EXPECT_EQ(stopped.code, 1) << stopped.out << stopped.notes;
    EXPECT_NE(stopped.notes.find("Stopped"), std::string::npos) << stopped.notes;
    const long long partial = fileLength(written("img.tga"));
    EXPECT_GT(partial, 18) << "some lines were written";
    EXPECT_LT(partial, static_cast<long long>(ref.tga.size())) << "and stopped within them";
    EXPECT_FALSE(fs::exists(written("img.exr"))) << "an EXR of an unfinished image";
    const FrontEndRun resumed = run(p, true);
    ASSERT_EQ(resumed.code, 0) << resumed.out << resumed.notes;
    EXPECT_TRUE(readBytes(written("img.tga")) == ref.tga);
    if (!p.exrFile.empty()) {
        EXPECT_TRUE(readBytes(written("img.exr")) == ref.exr) << "EXR bytes differ";
    }
}

TEST_P(FrontEndTest, AResumeOfOtherParametersIsRefusedAndWritesNothing) {
    SceneParams p = scene();
    ASSERT_EQ(run(p, false, 6).code, 1);
    const std::vector<unsigned char> before = readBytes(written("img.tga"));
    ASSERT_GT(before.size(), 18u);
    p.juliaConstant.i = 0.75;  // the file was edited between the stop and the resume
    const FrontEndRun resumed = run(p, true);
    EXPECT_EQ(resumed.code, 1) << resumed.out;
    EXPECT_NE(resumed.notes.find("Cannot resume"), std::string::npos) << resumed.notes;
    EXPECT_EQ(resumed.out.find("Done"), std::string::npos) << resumed.out;
    EXPECT_TRUE(readBytes(written("img.tga")) == before) << "not a line of the other image";
}

TEST_P(FrontEndTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    const std::string texture = writeTexture(dir);
    struct Case {
        const char* what;
        std::string tga;  // OUTPUT_TGAFILE
        std::string png;  // OUTPUT_PNGFILE
        bool textured;
    };
    // The parameter file, or the key, through its own name or a link to it; the texture.
    fs::create_symlink(inputs()[0], written("link.par"));
    const Case cases[] = {
        {"the parameter file", frame() ? dir.path("k%d.par") : inputs()[0], {}, false},
        {"a link to it", named("link.par"), {}, false},
        {"its PNG", named("img.tga"), frame() ? dir.path("k%d.par") : inputs()[0], false},
        {"the texture", frame() ? dir.path("ramp%d.tga") : texture, {}, true},
    };
    if (frame()) fs::rename(texture, dir.path("ramp0.tga"));
    const std::string textureName = frame() ? dir.path("ramp0.tga") : texture;
    const std::vector<unsigned char> textureBytes = readBytes(textureName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneParams p = scene();
        p.outputFile = c.tga;
        p.pngFile = c.png;
        if (c.textured) {
            p.textureFlag = 1;
            p.textureFile = textureName;
        }
        const FrontEndRun refused = run(p, false);
        EXPECT_EQ(refused.code, 1) << refused.out;
        EXPECT_NE((refused.out + refused.notes).find("would destroy"), std::string::npos)
            << refused.out << refused.notes;
        EXPECT_EQ(readText(inputs()[0]), parameterText(p).value()) << "the input is untouched";
        EXPECT_TRUE(readBytes(textureName) == textureBytes);
        EXPECT_FALSE(fs::exists(written("img.tga")));
    }
}

// The EXR is written after the render, beside the band: a run that could not hold it then is
// refused before it renders, not ended by the allocation once the image is done.
TEST_P(FrontEndTest, AnExrWithoutMemoryIsRefusedBeforeTheRender) {
    if (!exrAvailable()) GTEST_SKIP() << "no OpenEXR in this build";
    SceneParams p = scene();
    p.maxIterations = 12;
    p.width = 256;
    p.height = 192;
    // Room for the whole run with its whole band, not for the EXR's pixels.
    const int gridHeight = p.height * p.antialias;
    const std::uint64_t render = runMemoryBytes(p.width, p.antialias, gridHeight, gridHeight);
    const std::uint64_t exr = exrOutputMemoryBytes(p.width, p.height, p.exrBits);
    freeBytes = (render + exr) / 2;
    ASSERT_LT(render, freeBytes);
    ASSERT_LT(freeBytes, exr);
    ASSERT_EQ(run(p, false).code, 0) << "without the EXR";
    ASSERT_TRUE(fs::remove(written("img.tga")));
    p.exrFile = named("img.exr");
    const FrontEndRun refused = run(p, false);
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_NE(refused.notes.find("Not enough free memory for OUTPUT_EXRFILE '" +
                                 written("img.exr") + "'"),
              std::string::npos)
        << refused.notes;
    EXPECT_FALSE(fs::exists(written("img.tga")));
    EXPECT_FALSE(fs::exists(written("img.exr")));
}

TEST_P(FrontEndTest, AnExrThatWouldReplaceAnotherOutputIsRefusedBeforeAnythingIsWritten) {
    if (!exrAvailable()) GTEST_SKIP() << "no OpenEXR in this build";
    struct Case {
        const char* what;
        std::string exr;  // OUTPUT_EXRFILE
        const char* message;
    };
    // A frame's outputs are named by their patterns.
    const Case cases[] = {
        {"the image", named("img.tga"), "is the tgafile"},
        {"the PNG, by another path", frame() ? dir.path("./img%d.png") : dir.path("./img.png"),
         "is the pngfile"},
        {"the 16-bit lines", frame() ? dir.path("img%d.tga.rgb16") : dir.path("img.tga.rgb16"),
         "is the 16-bit lines file"},
        {"a missing directory", frame() ? dir.path("none/img%d.exr") : dir.path("none/img.exr"),
         "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneParams p = scene();
        p.pngFile = named("img.png");
        p.exrFile = c.exr;
        const FrontEndRun refused = run(p, false);
        EXPECT_EQ(refused.code, 1) << refused.out;
        EXPECT_NE((refused.out + refused.notes).find(c.message), std::string::npos)
            << refused.out << refused.notes;
        EXPECT_FALSE(fs::exists(written("img.tga")));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFrontEnd, FrontEndTest,
                         ::testing::Values(FrontEnd::image, FrontEnd::frame), frontEndName);

}  // namespace
}  // namespace zantir
