// The zantir binary writing where it cannot: a full disk, a missing directory, a place without
// write permission, and "-continue" on a file that is not the image's own. Each ends with a
// message naming the file and exit code 1 (never "Done"), or, for an image already complete,
// with exit code 0 and nothing rendered; the user's file is never truncated or overwritten.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "image/exr_writer.h"
#include "image/tga_writer.h"
#include "support/child_process.h"
#include "support/parameter_files.h"
#include "support/scenes.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kWidth = 200;
constexpr int kHeight = 150;
constexpr long long kLineBytes = kWidth * 3;
constexpr long long kCompleteBytes = 18 + kLineBytes * kHeight;

std::string sceneText(const std::string& output, const std::string& png = {},
                      const std::string& exr = {}) {
    SceneParams p = smallScene(output, kWidth, kHeight);
    p.nearSurface = 0.002;
    p.pngFile = png;
    p.exrFile = exr;
    return parameterFileText(p);
}

// A tmpfs mounted over a directory for the life of the object, when this process may mount.
class TmpfsMount {
  public:
    TmpfsMount(const std::string& path, const std::string& options) : path(path) {
        mounted =
            ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted) why = std::strerror(errno);
    }
    ~TmpfsMount() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool remountReadOnly() {
        return ::mount("tmpfs", path.c_str(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

    bool mounted = false;
    std::string why;

  private:
    std::string path;
};

class OutputFailure : public ::testing::Test {
  protected:
    std::string writeScene(const std::string& name, const std::string& output,
                           const std::string& png = {}, const std::string& exr = {}) {
        const std::string path = dir.path(name);
        const std::string text = sceneText(output, png, exr);
        writeBytes(path, Bytes(text.begin(), text.end()));
        return path;
    }

    ProcessEnd run(const std::vector<std::string>& args) {
        return runZantir(args, 2, dir.path("log" + std::to_string(logs++)));
    }

    // Exit code 1, the file named in what was printed, and no claim of success.
    static void expectRefusalNaming(const ProcessEnd& end, const std::string& file) {
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
        EXPECT_NE((end.out + end.err).find(file), std::string::npos) << end.describe();
        EXPECT_EQ(end.out.find("Done"), std::string::npos) << end.describe();
    }

    TempDir dir;
    int logs = 0;
};

TEST_F(OutputFailure, UnwritablePlacesEndTheRunWithAMessageNamingTheFile) {
    const std::string missing = dir.path("no/such/dir/image.tga");
    const std::string directory = dir.path("");
    struct Case {
        std::string output;
        bool resume;
    };
    const Case cases[] = {
        {"/dev/full", false},  // created, but not even the header fits
        {"/dev/full", true},   // reads as zeros: no image of this program
        {missing, false},      // cannot be created
        {missing, true},       // cannot be opened
        {directory, false},    // a directory in place of the file
        {directory, true},     // opened, but it cannot be read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + (c.resume ? " -continue" : ""));
        const std::string scene = writeScene("scene.par", c.output);
        std::vector<std::string> args{scene};
        if (c.resume) args.push_back("-continue");
        expectRefusalNaming(run(args), c.output);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path("no")));
}

TEST_F(OutputFailure, APlaceWithoutWritePermissionIsRefusedAndItsImageLeftAlone) {
    const std::string place = dir.path("place");
    std::filesystem::create_directory(place);
    const std::string image = place + "/image.tga";
    const auto header = buildTgaHeader(kWidth, kHeight);
    Bytes partial(18 + 3 * kLineBytes + 100, 77);
    std::copy(header.begin(), header.end(), partial.begin());

    // Root writes through permission bits, so a read-only file system stands in for them.
    std::unique_ptr<TmpfsMount> mount;
    if (geteuid() == 0) {
        mount = std::make_unique<TmpfsMount>(place, "size=1m");
        if (!mount->mounted) GTEST_SKIP() << "cannot mount a read-only tmpfs: " << mount->why;
        writeBytes(image, partial);
        ASSERT_TRUE(mount->remountReadOnly()) << std::strerror(errno);
    } else {
        writeBytes(image, partial);
        ::chmod(image.c_str(), 0444);
        ::chmod(place.c_str(), 0555);
        if (::access(place.c_str(), W_OK) == 0) GTEST_SKIP() << "permission bits are not enforced";
    }

    const std::string scene = writeScene("scene.par", image);
    expectRefusalNaming(run({scene, "-continue"}), image);
    EXPECT_EQ(readBytes(image), partial);
    expectRefusalNaming(run({scene}), image);
    EXPECT_EQ(readBytes(image), partial);
    const std::string fresh = place + "/fresh.tga";
    expectRefusalNaming(run({writeScene("fresh.par", fresh)}), fresh);
    EXPECT_FALSE(std::filesystem::exists(fresh));

    if (geteuid() != 0) ::chmod(place.c_str(), 0755);  // so that the directory can be removed
}

// Writes a file of `bytes` bytes, or until the file system is full when `bytes` is -1.
void fillFile(const std::string& path, long long bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << std::strerror(errno);
    std::vector<char> block(4096, 'x');
    long long left = bytes < 0 ? std::numeric_limits<long long>::max() : bytes;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, 4096));
        if (std::fwrite(block.data(), 1, n, file) != n || std::fflush(file) != 0) break;
        left -= static_cast<long long>(n);
    }
    std::fclose(file);
}

TEST_F(OutputFailure, AFileSystemWithoutRoomIsRefusedBeforeAnythingIsWritten) {
    const std::string place = dir.path("small");
    std::filesystem::create_directory(place);
    const std::string image = place + "/image.tga";
    const std::string scene = writeScene("small.par", image);
    const std::string withPng = writeScene("png.par", image, place + "/image.png");
    const std::string withExr =
        exrAvailable() ? writeScene("exr.par", image, {}, place + "/image.exr") : std::string();
    struct Case {
        const char* what;
        const char* size;
        long long earlierImage;  // bytes of an image already there, rewritten in place
        long long filler;        // bytes of another file on the same file system
        bool refused;
        bool png = false;  // the scene writes a PNG beside the image
        bool exr = false;  // the scene writes an EXR (and its 16-bit lines) beside the image
    };
    // The image takes 90018 bytes, its checkpoint at most 122152 and its PNG at most 91364;
    // an EXR its 16-bit lines (180018) and at most 786496 itself.
    const Case cases[] = {
        {"less than the image", "size=64k", 0, 0, true},
        {"room for the image, not its checkpoint", "size=160k", 0, 0, true},
        {"room for both", "size=256k", 0, 0, false},
        {"an earlier image counts as room", "size=256k", kCompleteBytes, 30000, false},
        {"a partial earlier image counts for what it holds", "size=256k", 18 + 100 * kLineBytes,
         30000, false},
        {"the filler leaves too little", "size=256k", 0, 60000, true},
        {"room for the image and its checkpoint, not its PNG", "size=256k", 0, 0, true, true},
        {"room for all three", "size=320k", 0, 0, false, true},
        {"room for the image, its checkpoint and 16-bit lines, not its EXR", "size=512k", 0, 0,
         true, false, true},
        {"room for the image and its EXR", "size=1280k", 0, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.exr && withExr.empty()) continue;  // no OpenEXR in this build
        TmpfsMount mount(place, c.size);
        if (!mount.mounted) GTEST_SKIP() << "cannot mount a small tmpfs: " << mount.why;
        Bytes earlier;
        if (c.earlierImage > 0) {
            earlier.assign(static_cast<std::size_t>(c.earlierImage), 5);
            const auto header = buildTgaHeader(kWidth, kHeight);
            std::copy(header.begin(), header.end(), earlier.begin());
            writeBytes(image, earlier);
        }
        if (c.filler > 0) fillFile(place + "/filler", c.filler);
        ProcessEnd end = run({c.png ? withPng : c.exr ? withExr : scene});
        if (c.refused) {
            expectRefusalNaming(end, image);
            EXPECT_NE(end.err.find("No room for '" + image + "'"), std::string::npos)
                << end.describe();
            EXPECT_NE(end.out.find("Error: resource allocation failed"), std::string::npos);
            if (c.earlierImage > 0) {
                EXPECT_EQ(readBytes(image), earlier) << "the file was changed";
            } else {
                EXPECT_FALSE(std::filesystem::exists(image));
            }
        } else {
            EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
            EXPECT_EQ(fileLength(image), kCompleteBytes);
        }
    }
}

TEST_F(OutputFailure, AFullDiskStopsTheRunAndKeepsEveryWholeLineForContinue) {
    const std::string roomy = dir.path("image.tga");
    ProcessEnd full = run({writeScene("roomy.par", roomy)});
    ASSERT_TRUE(full.exited && full.code == 0) << full.describe();
    const Bytes reference = readBytes(roomy);
    ASSERT_EQ(static_cast<long long>(reference.size()), kCompleteBytes);

    const std::string place = dir.path("small");
    std::filesystem::create_directory(place);
    // Room for the image and its checkpoint at setup; filled by another file mid-run.
    TmpfsMount mount(place, "size=256k");
    if (!mount.mounted) GTEST_SKIP() << "cannot mount a small tmpfs: " << mount.why;
    const std::string image = place + "/image.tga";
    ChildProcess child({ZANTIR_BINARY, writeScene("small.par", image)}, 1, dir.path("filled"));
    ASSERT_TRUE(child.waitUntil([&] { return fileLength(image) >= 18 + kLineBytes; }, 120))
        << "the render ended before the disk could be filled";
    child.signal(SIGSTOP);
    fillFile(place + "/filler", -1);
    child.signal(SIGCONT);
    ProcessEnd end = child.wait(120);
    expectRefusalNaming(end, image);
    EXPECT_NE(end.err.find(std::strerror(ENOSPC)), std::string::npos) << end.describe();

    // The whole lines that fitted are the image's own; a later run elsewhere finishes it.
    Bytes stopped = readBytes(image);
    const long long lines = (static_cast<long long>(stopped.size()) - 18) / kLineBytes;
    ASSERT_GT(lines, 0);
    ASSERT_LT(lines, kHeight);
    EXPECT_TRUE(
        std::equal(stopped.begin(), stopped.begin() + 18 + lines * kLineBytes, reference.begin()));
    writeBytes(roomy, stopped);
    std::filesystem::remove(roomy + ".sweep");
    ProcessEnd resumed = run({dir.path("roomy.par"), "-continue"});
    EXPECT_TRUE(resumed.exited && resumed.code == 0) << resumed.describe();
    const Bytes finished = readBytes(roomy);
    ASSERT_EQ(static_cast<long long>(finished.size()), kCompleteBytes);
    EXPECT_TRUE(std::equal(finished.begin(), finished.begin() + 18 + lines * kLineBytes,
                           reference.begin()));
}

TEST_F(OutputFailure, ContinueOnAFileThatIsNotThisImageLeavesItUntouched) {
    auto image = [](int width, int height, long long dataBytes, unsigned char fill) {
        const auto header = buildTgaHeader(width, height);
        Bytes bytes(18 + dataBytes, fill);
        std::copy(header.begin(), header.end(), bytes.begin());
        return bytes;
    };
    auto withByte = [](Bytes bytes, int at, unsigned char value) {
        bytes[at] = value;
        return bytes;
    };
    const Bytes partial = image(kWidth, kHeight, 5 * kLineBytes, 9);
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::string text = sceneText("image.tga");
    struct Case {
        const char* what;
        Bytes file;
        bool complete;  // the image is already whole: nothing to render, exit 0
    };
    const Case cases[] = {
        {"a partial image of another size", image(100, 50, 10 * 300, 9), false},
        {"a partial image one line taller", image(kWidth, kHeight + 1, 5 * kLineBytes, 9), false},
        {"a complete image of another width", image(kWidth + 1, kHeight, kCompleteBytes, 9), false},
        {"an image stored bottom line first", withByte(partial, 17, 0x00), false},
        {"a run-length encoded image", withByte(partial, 2, 10), false},
        {"a 32-bit image", withByte(partial, 16, 32), false},
        {"an image with an ID", withByte(partial, 0, 4), false},
        {"a PNG file", Bytes(png.begin(), png.end()), false},
        {"a text file", Bytes(text.begin(), text.end()), false},
        {"a file shorter than a header", Bytes(10, 0), false},
        {"the complete image", image(kWidth, kHeight, kCompleteBytes - 18, 200), true},
        {"the complete image with a footer", image(kWidth, kHeight, kCompleteBytes, 200), true},
    };
    const std::string target = dir.path("target.tga");
    const std::string scene = writeScene("scene.par", target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(target, c.file);
        std::filesystem::remove(target + ".sweep");
        ProcessEnd end = run({scene, "-continue"});
        if (c.complete) {
            EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
            EXPECT_NE(end.out.find("\nDone, image saved as '" + target + "'"), std::string::npos)
                << end.describe();
        } else {
            expectRefusalNaming(end, target);
        }
        EXPECT_EQ(readBytes(target), c.file) << "the file was changed";
    }
    // An empty file, or the first bytes of the header this run writes, as a kill in the first
    // milliseconds leaves them, holds nothing to lose: the image is rendered from the start.
    const auto header = buildTgaHeader(kWidth, kHeight);
    for (std::size_t kept : {std::size_t{0}, std::size_t{7}}) {
        SCOPED_TRACE(kept);
        writeBytes(target, Bytes(header.begin(), header.begin() + kept));
        ProcessEnd end = run({scene, "-continue"});
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        EXPECT_EQ(fileLength(target), kCompleteBytes);
    }
}

}  // namespace
}  // namespace zantir
