// The media options of zantir animate: what each takes, and what is refused with which words.
#include "video/sequence_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "animate/animate_options.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

TEST(SequenceMedia, OptionsAreTakenOrRefusedWithTheirReason) {
    struct Case {
        std::vector<std::string> options;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{"--video", "a.mp4"}, ""},
        {{"--video", "/tmp/A.WebM", "--fps", "60", "--video-quality", "40"}, ""},
        {{"--video", "a.gif", "--video-quality", "16"}, ""},
        {{"--video", "a.mkv", "--contact-sheet", "s.png", "--sheet-columns", "5"}, ""},
        {{"--video", "a.avi"}, "--video takes a file ending in .mp4, .webm, .mkv or .gif"},
        {{"--video", "mp4"}, "--video takes a file"},
        {{"--video"}, "--video needs a value"},
        {{"--video", "a.mp4", "--fps", "0"}, "--fps takes a number of frames a second from 1"},
        {{"--video", "a.mp4", "--fps", "241"}, "--fps takes"},
        {{"--video", "a.mp4", "--video-quality", "52"}, "goes from 0 to 51"},
        {{"--video", "a.gif", "--video-quality", "1"}, "goes from 2 to 256"},
        {{"--video", "a.gif", "--fps", "50"}, ""},
        {{"--video", "a.gif", "--fps", "60"}, "a GIF shows at most 50 frames a second"},
        {{"--video", "a.mkv", "--video-quality", "3"}, "lossless .mkv video takes no"},
        {{"--video-quality", "20"}, "--video-quality needs --video"},
        {{"--contact-sheet", "s.jpg"}, "--contact-sheet takes a file ending in .png"},
        {{"--contact-sheet", "dir/.png"}, "--contact-sheet takes a file ending in .png"},
        {{"--contact-sheet", "s.png", "--sheet-columns", "0"}, "--sheet-columns takes"},
        {{"--video", "/no/such/folder/a.mp4"}, "the folder '/no/such/folder' does not exist"},
        {{"--video", "/tmp"}, "--video takes a file ending in"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"k1.par", "k2.par", "--frames", "10"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::string error;
        const std::optional<AnimateOptions> options = parseAnimateOptions(args, error);
        if (c.error.empty()) {
            ASSERT_TRUE(options) << error;
            EXPECT_EQ(options->keys.size(), 2u);
        } else {
            EXPECT_FALSE(options);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    std::string error;
    TempDir dir;
    std::filesystem::create_directory(dir.path("taken.mp4"));
    EXPECT_FALSE(parseAnimateOptions(
        {"k1.par", "k2.par", "--frames", "3", "--video", dir.path("taken.mp4")}, error));
    EXPECT_NE(error.find("exists and is not a regular file"), std::string::npos) << error;
    const std::optional<AnimateOptions> options = parseAnimateOptions(
        {"k1.par", "--video", "F.WEBM", "k2.par", "--frames", "3", "--fps", "12"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->media.video, "F.WEBM");
    EXPECT_EQ(options->media.format, VideoFormat::WebM);
    EXPECT_EQ(options->media.fps, 12);
    EXPECT_FALSE(options->media.quality);
}

}  // namespace
}  // namespace zantir
