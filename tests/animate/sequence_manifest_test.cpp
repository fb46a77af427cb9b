// The manifest of finished frames: what -continue reads back, and what it must pass over.
#include "animate/sequence_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

namespace zantir {
namespace {

TEST(SequenceManifest, IsNamedAfterThePatternWithoutItsFrameField) {
    EXPECT_EQ(SequenceManifest::pathFor("out/f%03d.tga"), "out/f.tga.frames");
    EXPECT_EQ(SequenceManifest::pathFor("out/f%d.tga"), "out/f.tga.frames");
    EXPECT_EQ(SequenceManifest::pathFor("out/frame.tga"), "out/frame.tga.frames");
}

TEST(SequenceManifest, ReadsBackTheLastRecordOfEachFrameAndPassesOverBrokenLines) {
    TempDir dir;
    const SequenceManifest manifest(dir.path("m.frames"));
    EXPECT_TRUE(manifest.read().empty()) << "no manifest yet";
    ASSERT_TRUE(manifest.record(0, 0x0123456789abcdefULL));
    ASSERT_TRUE(manifest.record(7, 1));
    ASSERT_TRUE(manifest.record(0, 2));  // frame 0 rendered again
    {
        std::ofstream out(dir.path("m.frames"), std::ios::app);
        out << "3 00000000000000ff\n"
            << "4 0000000000\n"         // cut short by a kill
            << "5 0000000000000001x\n"  // not a line the program writes
            << "6 00000000000000ff";    // no end of line
    }
    const std::map<int, std::uint64_t> frames = manifest.read();
    const std::map<int, std::uint64_t> expected = {{0, 2}, {3, 0xff}, {7, 1}};
    EXPECT_EQ(frames, expected);
}

TEST(SequenceManifest, AFifoOrADirectoryAtItsNameIsNeitherWaitedForNorRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.path("fifo.frames").c_str(), 0600), 0);
    const SequenceManifest fifo(dir.path("fifo.frames"));
    EXPECT_TRUE(fifo.read().empty());
    EXPECT_FALSE(fifo.record(1, 1)) << "no reader: not written, not waited for";
    ASSERT_EQ(::mkdir(dir.path("dir.frames").c_str(), 0700), 0);
    const SequenceManifest directory(dir.path("dir.frames"));
    EXPECT_TRUE(directory.read().empty());
    EXPECT_FALSE(directory.record(1, 1));
}

}  // namespace
}  // namespace zantir
