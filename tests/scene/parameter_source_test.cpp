#include "scene/parameter_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "scene/parameter_reader.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

struct Read {
    int entry = -1;
    bool stopped = false;
    bool tooLong = false;
    std::string problem;
};

Read readFrom(const std::string& path, const std::atomic<int>& stop) {
    ParameterSource source(path, StopRequest(stop));
    Read r;
    if (source.stream() == nullptr) return r;
    SceneParams p;
    applyDefaults(p);
    r.entry = readParameterFile(source.stream(), p);
    r.stopped = source.stopped();
    r.tooLong = source.tooLong();
    r.problem = source.problem();
    return r;
}

TEST(ParameterSource, ReadsAFileAndGivesUpOnOneThatDoesNotEnd) {
    TempDir dir;
    std::atomic<int> noStop{0};
    const std::string scene = dir.path("scene.par");
    writeBytes(scene, {'Y', 'A', 'W', '_', 'A', 'N', 'G', 'L', 'E', ' ', '1', ' ', 'E', 'N', 'D'});
    Read plain = readFrom(scene, noStop);
    EXPECT_EQ(plain.entry, 0);
    EXPECT_EQ(plain.problem, "");

    // Blanks up to the limit are a file that ends before END; one more byte is too long.
    const std::string blanks = dir.path("blanks.par");
    writeBytes(blanks, std::vector<unsigned char>(ParameterSource::kMaxBytes, ' '));
    Read atLimit = readFrom(blanks, noStop);
    EXPECT_EQ(atLimit.entry, 1);
    EXPECT_FALSE(atLimit.tooLong);
    writeBytes(blanks, std::vector<unsigned char>(ParameterSource::kMaxBytes + 1, ' '));
    EXPECT_TRUE(readFrom(blanks, noStop).tooLong);

    Read zeros = readFrom("/dev/zero", noStop);
    EXPECT_EQ(zeros.entry, 1);
    EXPECT_TRUE(zeros.tooLong);
    EXPECT_NE(zeros.problem.find("1048576 bytes"), std::string::npos) << zeros.problem;

    Read folder = readFrom(dir.path(""), noStop);
    EXPECT_EQ(folder.entry, 1);
    EXPECT_NE(folder.problem.find("cannot be read"), std::string::npos) << folder.problem;

    EXPECT_EQ(readFrom(dir.path("missing.par"), noStop).entry, -1) << "not opened";
}

// A FIFO that nobody writes: the open does not wait, and a stop ends the read.
TEST(ParameterSource, AStopEndsTheWaitForAWriter) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> stop{1};
    Read r = readFrom(fifo, stop);
    EXPECT_EQ(r.entry, 1);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.problem, "reading was stopped");
}

}  // namespace
}  // namespace zantir
