/*
 * Runs scene setup against a fake platform and a temporary directory, and checks its status, its
 * console notes, the values it derives and what happens to the output file. Setup returns 1 for a
 * scene it accepts and 0 for one it refuses, and the refusals tested here must leave the output
 * untouched. The band cases call the memory arithmetic directly, without a fixture. The last test
 * limits the address space of a child process so that a real allocation fails after the memory
 * estimate has passed.
 */
#include "setup/scene_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "render/band_memory.h"
#include "support/case_name.h"
#include "support/fake_platform.h"
#include "support/sanitizers.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// Gives nullopt when the file cannot be opened, which keeps that apart from an empty file. Reading
// to the end of the stream also suits files under /proc, whose reported size is 0.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Googletest builds a new fixture for each test, so no context, console text or file name carries
// over. Within one test, repeated calls of setup share the same context.
struct SetupFixture : ::testing::Test {
    TempDir dir;
    FakePlatform fake;
    RenderContext context;

    int setup(const SceneParams& params) {
        Platform platform = fake.platform();
        return setupScene(params, context, platform);
    }
    bool outputExists(const SceneParams& params) {
        return std::filesystem::exists(params.outputFile);
    }
};

struct FormCase {
    int viewFlags;
    int backgroundFlags;
    int expected;  // what setup returns
};

// View flag 1 selects the corners and 2 the centre form. Neither (0) and both (3) are refused for
// the view window; the last case has a valid view but no background, so the refusal must name that
// instead.
const FormCase kForms[] = {{0, 2, 0}, {1, 2, 1}, {2, 2, 1}, {3, 2, 0}, {2, 0, 0}};

// FormCase has no name field for NamedCase to use, so the name comes from the flags, such as
// view_1_background_2.
std::string formName(const ::testing::TestParamInfo<FormCase>& info) {
    return format("view_%d_background_%d", info.param.viewFlags, info.param.backgroundFlags);
}

// Takes the parameter through WithParamInterface because SetupFixture already derives from Test;
// TestWithParam would bring in a second Test base.
class ViewAndBackgroundForm : public SetupFixture,
                              public ::testing::WithParamInterface<FormCase> {};

TEST_P(ViewAndBackgroundForm, IsChosenByTheKeywordsGiven) {
    const FormCase& c = GetParam();
    SceneParams params = smallScene(dir.path("flags.tga"));
    params.viewFlags = static_cast<std::int16_t>(c.viewFlags);
    // Set in every case, so with view flag 2 it shows that a stray corner does not make setup
    // refuse the scene.
    params.topRight = Vec3{1.6, 1.2, 0};  // corner form: bottom-left stays (0, 0, 0)
    params.backgroundFlags = static_cast<std::int16_t>(c.backgroundFlags);
    EXPECT_EQ(setup(params), c.expected);
    // A refusal says why, on one line of its own.
    const std::string& why = fake.console.notes;
    if (c.expected == 1) {
        EXPECT_EQ(why, "");
    } else {
        // The last newline being at position 0 proves that the note starts with one and has no
        // other. An empty note fails too, as rfind then gives npos.
        EXPECT_EQ(why.rfind('\n'), 0u) << why;
        EXPECT_NE(why.find(c.backgroundFlags == 0 ? "background" : "view window"),
                  std::string::npos)
            << why;
    }
    EXPECT_EQ(outputExists(params), c.expected == 1)
        << "a view or background failure leaves the output file alone";
    if (c.expected == 1 && c.viewFlags == 1) {
        // The corners (0, 0) and (1.6, 1.2) put the centre at x = 1.6 / 2 = 0.8, and 48 pixels
        // across 1.6 units give a scale of 30.
        EXPECT_EQ(context.screen->center.x, 0.8);
        EXPECT_EQ(context.screen->scaleX, 48 / 1.6);
    }
}

INSTANTIATE_TEST_SUITE_P(SceneSetup, ViewAndBackgroundForm, ::testing::ValuesIn(kForms), formName);

TEST_F(SetupFixture, DerivesTheLightAndTheTolerance) {
    SceneParams params = smallScene(dir.path("light.tga"));
    params.lightDirection = Vec3{0, 0, 2};
    params.nearSurface = 0.01;
    params.nearQuality = 100;
    ASSERT_EQ(setup(params), 1);
    // The direction (0, 0, 2) is scaled to length 1 and reversed. A reversed zero may be -0.0,
    // which still compares equal to 0.0 below.
    EXPECT_EQ(context.lightVector.z, -1.0);
    EXPECT_EQ(context.lightVector.x, 0.0);
    EXPECT_EQ(context.nearTolerance, 0.01);
    EXPECT_EQ(context.backgroundMode, 2);

    // A separate context, because the fixture's own still holds the light of the first run.
    RenderContext unlit;
    // A zero direction has no length to divide by. It must give a zero vector, where a plain
    // normalisation would give NaN and fail the comparisons.
    params.lightDirection = Vec3{};
    Platform platform = fake.platform();
    ASSERT_EQ(setupScene(params, unlit, platform), 1);
    EXPECT_EQ(unlit.lightVector.x, 0.0);
    EXPECT_EQ(unlit.lightVector.y, 0.0);
    EXPECT_EQ(unlit.lightVector.z, 0.0);
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct BandCase {
    const char* name;
    int width;
    int antialias;
    int gridHeight;
    bool besideBand;     // the free memory counts from what the run needs beside the band
    std::uint64_t free;  // the free memory, or what there is beyond that
    int rows;
};

// A row of 640 rays takes 640 * 4 = 2560 bytes, or 5120 with its copy, so 39 rows need 199680
// bytes and one byte less leaves room for 38. In the wide case a row takes 65534 * 4 = 262136
// bytes and the copy is counted once as 64 MiB, so the remaining 786408000 bytes hold exactly 3000
// rows. A terabyte exceeds both grids, and the result stops at the grid height.
const BandCase kBands[] = {
    // Small bands are doubled by the checkpoint's copy.
    {"39 rows and their copy", 640, 1, 480, true, 2 * 640 * 4 * 39, 39},
    {"a byte less", 640, 1, 480, true, 2 * 640 * 4 * 39 - 1, 38},
    {"the whole grid and its copy", 640, 1, 480, true, 2 * 640 * 480 * 4, 480},
    {"a terabyte", 640, 1, 480, false, std::uint64_t{1} << 40, 480},
    {"only what the run needs beside the band", 640, 1, 480, true, 0, 0},
    {"a thousand bytes", 640, 1, 480, false, 1000, 0},
    // Large bands take the copy's bound once: 64-bit arithmetic throughout.
    {"wide, the copy's bound once", 32767, 2, 65534, true, 64 * kMiB + 65534ull * 1000 * 4 * 3,
     3000},
    {"wide, a terabyte", 32767, 2, 65534, false, std::uint64_t{1} << 40, 65534},
};

class SweepBandRows : public ::testing::TestWithParam<BandCase> {};

TEST_P(SweepBandRows, FitTheWholeRunIntoTheFreeMemoryAndNeverMoreThanTheImage) {
    const BandCase& c = GetParam();
    const std::uint64_t freeBytes =
        (c.besideBand ? memoryBesideBand(c.width, c.antialias, c.gridHeight) : 0) + c.free;
    const int rows = sweepBandRows(freeBytes, c.width, c.antialias, c.gridHeight);
    EXPECT_EQ(rows, c.rows);
    // With 0 rows no run fits, so there is no total to hold against the free memory.
    if (rows > 0) {
        EXPECT_LE(runMemoryBytes(c.width, c.antialias, c.gridHeight, rows), freeBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(SceneSetup, SweepBandRows, ::testing::ValuesIn(kBands), NamedCase());

TEST_F(SetupFixture, AMissingTextureIsReportedFirst) {
    SceneParams params = smallScene(dir.path("textured.tga"));
    params.textureFlag = 1;
    params.textureFile = dir.path("missing.tga");
    // A second fault, refused on its own in the form cases. The exact match on the output below
    // shows that the texture is reported ahead of it.
    params.viewFlags = 3;
    EXPECT_EQ(setup(params), 0);
    EXPECT_EQ(fake.console.out,
              "\nProblem reading tgafile from disk: " + params.textureFile + "\n");
    EXPECT_FALSE(outputExists(params));
}

struct RefusedCase {
    const char* name;
    void (*change)(SceneParams&);
    const char* keyword;  // that the refusal names first
};

// Each entry spoils an otherwise valid scene, so the keyword named must come from that change.
// Some values are finite but overflow later: 48 pixels over a width of 1e-310 exceed the largest
// double, and so does the square of 1e200.
const RefusedCase kRefusedScenes[] = {
    {"no output", [](SceneParams& p) { p.outputFile.clear(); }, "OUTPUT_TGAFILE"},
    {"no width", [](SceneParams& p) { p.width = 0; }, "XWIDTH_PIXELS"},
    {"negative height", [](SceneParams& p) { p.height = -5; }, "YWIDTH_PIXELS"},
    {"zero real width", [](SceneParams& p) { p.realWidth = 0; }, "XWIDTH_REAL"},
    {"zero real height", [](SceneParams& p) { p.realHeight = 0; }, "YWIDTH_REAL"},
    {"flat corners",
     [](SceneParams& p) {
         p.viewFlags = 1;
         // Its y equals that of the bottom-left corner, so the window has a width of 1 but no
         // height.
         p.topRight = Vec3{1, 0, 0};
     },
     "TOPRIGHT_CORNER"},
    {"subnormal window", [](SceneParams& p) { p.realWidth = 1e-310; }, "XWIDTH_REAL"},
    {"nan centre", [](SceneParams& p) { p.center.y = std::nan(""); }, "CENTER_POSITION"},
    {"infinite constant", [](SceneParams& p) { p.juliaConstant.k = HUGE_VAL; }, "QUAT_CONSTANT"},
    {"huge light", [](SceneParams& p) { p.lightDirection.x = 1e200; }, "LIGHT_DIRECTION"},
    {"nan angle", [](SceneParams& p) { p.roll = std::nan(""); }, "ROLL_ANGLE"},
    {"huge surface", [](SceneParams& p) { p.nearSurface = 1e154; }, "NEAR_SURFACE"},
    {"negative surface", [](SceneParams& p) { p.nearSurface = -0.1; }, "NEAR_SURFACE"},
    {"no tolerance",
     [](SceneParams& p) {
         // Zero is not refused under NEAR_SURFACE; together with an infinite quality it is
         // NEAR_QUALITY that the note must name.
         p.nearSurface = 0;
         p.nearQuality = HUGE_VAL;
     },
     "NEAR_QUALITY"},
    {"one iteration", [](SceneParams& p) { p.maxIterations = 1; }, "MAX_ITERATIONS"},
    {"antialias 9", [](SceneParams& p) { p.antialias = 9; }, "ANTIALIAS"},
};

class UndefinedImage : public SetupFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UndefinedImage, IsRefusedNamingTheKeywordAndTouchesNoFile) {
    const RefusedCase& c = GetParam();
    SceneParams params = smallScene(dir.path("refused.tga"));
    c.change(params);
    EXPECT_EQ(setup(params), 0);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix: a
    // newline, the keyword and a colon.
    EXPECT_EQ(fake.console.notes.rfind(std::string("\n") + c.keyword + ": ", 0), 0u)
        << fake.console.notes;
    EXPECT_FALSE(outputExists(params));
}

INSTANTIATE_TEST_SUITE_P(SceneSetup, UndefinedImage, ::testing::ValuesIn(kRefusedScenes),
                         NamedCase());

TEST_F(SetupFixture, RefusesABandOfNoRowsBeforeTouchingTheOutput) {
    SceneParams params = smallScene(dir.path("nomemory.tga"));
    fake.memory.freeBytes = 65536 + 100;
    EXPECT_EQ(setup(params), 0);
    EXPECT_NE(fake.console.notes.find("sweep buffer"), std::string::npos);
    EXPECT_FALSE(outputExists(params));
}

// The free memory promised a band that the process's limits do not give: the old image at the
// output's name is still whole when setup fails (it was cut to its header).
TEST_F(SetupFixture, ABandThatCannotBeAllocatedLeavesTheOldImageWhole) {
    if (kSanitizedBuild) GTEST_SKIP() << "a sanitized program cannot run under an address limit";
    SceneParams params = smallScene(dir.path("old.tga"), 4000, 4000);
    std::vector<unsigned char> old(5000, 7);
    writeBytes(params.outputFile, old);
    // A terabyte lets the estimate grant all 4000 rows, so the failure has to come from the
    // allocation itself.
    fake.memory.freeBytes = std::uint64_t{1} << 40;
    // Called inside EXPECT_EXIT, so it runs in a child process and the lowered limit never reaches
    // the other tests.
    auto setupUnderTheLimit = [&] {
        // Some room for the setup, none for a band of 4000 rows of 4000 rays (64 MB).
        const std::optional<std::string> statm = readText("/proc/self/statm");
        // The first number in statm is the size of the address space in pages, and stol stops at
        // the blank after it.
        const long pages = statm ? std::stol(*statm) : 0;
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (32 << 20);
        const rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        const int status = setup(params);
        // The result travels as the exit status: 0 only if setup refused the scene and all 5000
        // old bytes are unchanged. A crash would not count as an exit with 0.
        return status == 0 && readBytes(params.outputFile) == old ? 0 : 1;
    };
    EXPECT_EXIT(std::exit(setupUnderTheLimit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zantir
