/*
 * Checks the environment variable that fixes the number of band rows, first through the function
 * that parses and limits its text, then through whole renders. The renders rely on a scene whose
 * bytes depend on the band size, so equal bytes show that the same number of rows was used.
 */
#include "render/band_rows_pin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "render/band_memory.h"
#include "setup/scene_setup.h"
#include "support/fake_platform.h"
#include "support/render_scene.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

TEST(BandRowsPin, TakesAWholePositiveNumberThatFitsTheFreeMemory) {
    struct Case {
        const char* text;
        std::uint64_t freeBytes;
        std::optional<int> rows;
    };
    // What ten rows of a 640 wide grid take; the call below adds a reserve of 100 bytes, so
    // tenRows + 100 just fits.
    const std::uint64_t tenRows = bandMemoryBytes(10, 640);
    const Case cases[] = {
        {"10", tenRows + 100, 10},
        {"10", tenRows + 99, std::nullopt},  // one byte short with the reserve of 100
        {"100000", 1ull << 40, 480},         // never more than the grid
        {"0", 1ull << 40, std::nullopt},
        {"-3", 1ull << 40, std::nullopt},
        {"", 1ull << 40, std::nullopt},
        {"12rows", 1ull << 40, std::nullopt},
        {" 12", 1ull << 40, std::nullopt},
        {"+12", 1ull << 40, std::nullopt},
        {"99999999999999999999999", 1ull << 40, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string why;
        std::optional<int> rows = pinnedBandRows(c.text, c.freeBytes, 640, 480, 100, why);
        EXPECT_EQ(rows, c.rows) << "'" << c.text << "'";
        // A refusal has to name the variable, so that the user can tell which setting to change.
        if (!c.rows) {
            EXPECT_NE(why.find(kBandRowsVariable), std::string::npos) << why;
        }
    }
}

class PinnedBand : public ::testing::Test {
  protected:
    // Runs even when an ASSERT leaves the test early; a variable left set would pin the band of
    // later tests in this process.
    void TearDown() override { unsetenv(kBandRowsVariable); }
};

TEST_F(PinnedBand, GivesTheSameBytesWhateverMemoryIsFreeAndRefusesWhatIsNotThere) {
    TempDir dir;
    SceneParams params = smallScene(dir.path("pinned.tga"));
    const std::uint64_t sevenRows = runMemoryBytes(48, 1, 36, 7);
    const std::uint64_t threeRows = runMemoryBytes(48, 1, 36, 3);

    // Unpinned, the band follows the free memory and so do the bytes.
    std::vector<unsigned char> wide = renderScene(params, 2, sevenRows).bytes;
    std::vector<unsigned char> narrow = renderScene(params, 2, threeRows).bytes;
    ASSERT_NE(wide, narrow) << "the scene must show the band size";

    setenv(kBandRowsVariable, "3", 1);
    // With plenty of memory an unpinned band could be wider, so matching the three-row bytes shows
    // that the pin decides.
    EXPECT_EQ(renderScene(params, 2, kPlenty).bytes, narrow);
    EXPECT_EQ(renderScene(params, 2, threeRows).bytes, narrow);

    // Seven rows are asked for where only three fit: setup must return 0 and say so, not quietly
    // use a narrower band, which would change the bytes.
    setenv(kBandRowsVariable, "7", 1);
    FakePlatform fake;
    fake.memory.freeBytes = threeRows;
    Platform platform = fake.platform();
    RenderContext context;
    EXPECT_EQ(setupScene(params, context, platform), 0);
    EXPECT_NE(fake.console.notes.find("ZANTIR_BAND_ROWS=7 needs"), std::string::npos)
        << fake.console.notes;
}

}  // namespace
}  // namespace zantir
