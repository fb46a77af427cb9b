// The zantir binary never writes over the files it reads, nor replaces what is not a plain
// file: such runs are refused at setup, before any file is opened for writing, and every file
// stays as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/tga_format.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kScene =
    "XWIDTH_PIXELS 8\nYWIDTH_PIXELS 6\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\n"
    "YWIDTH_REAL 2.4\nQUAT_CONSTANT -0.2 0.8 0 0\nCOLOR_DIFFUSE 0.9 0.7 0.3\n"
    "BACKGROUND_BOTTOM 0.55 0.6 0.8\nLIGHT_DIRECTION 1 -1 -1\n";

struct OutputFilesFixture : ::testing::Test {
    TempDir dir;
    int logs = 0;

    std::string parameterFile(const std::string& name, const std::string& lines) {
        const std::string path = dir.path(name);
        const std::string text = lines + kScene + "END\n";
        writeBytes(path, Bytes(text.begin(), text.end()));
        return path;
    }
    std::string texture() {
        const std::string path = dir.path("map.tga");
        const TgaHeaderBytes header = buildTgaHeader(2, 2);
        Bytes bytes(header.begin(), header.end());
        bytes.resize(bytes.size() + 12, 200);
        writeBytes(path, bytes);
        return path;
    }
    ProcessEnd run(const std::vector<std::string>& args) {
        return runZantir(args, 1, dir.path("log" + std::to_string(logs++)), 60);
    }
};

TEST_F(OutputFilesFixture, AnOutputThatIsAnInputIsRefusedAndEveryFileKept) {
    const std::string map = texture();
    std::filesystem::create_directory(dir.path("sub"));
    std::filesystem::create_symlink(dir.path("scene.par"), dir.path("sub/link.par"));
    std::filesystem::create_hard_link(map, dir.path("hard.tga"));
    struct Case {
        std::string lines;  // the output keywords of the parameter file scene.par
        std::string message;
    };
    const std::string par = dir.path("scene.par");
    const Case cases[] = {
        {"OUTPUT_TGAFILE " + dir.path("sub/link.par") + "\n",
         "OUTPUT_TGAFILE '" + dir.path("sub/link.par") + "' is the parameter file '" + par +
             "' itself"},
        {"OUTPUT_TGAFILE " + dir.path("out.tga") + "\nOUTPUT_PNGFILE " +
             dir.path("sub/../scene.par") + "\n",
         "OUTPUT_PNGFILE '" + dir.path("sub/../scene.par") + "' is the parameter file '" + par +
             "' itself"},
        {"OUTPUT_TGAFILE " + dir.path("hard.tga") + "\nSPHERICAL_TGAMAP " + map + "\n",
         "OUTPUT_TGAFILE '" + dir.path("hard.tga") + "' and SPHERICAL_TGAMAP '" + map +
             "' name the same file"},
        {"OUTPUT_TGAFILE " + dir.path("out.tga") + "\nOUTPUT_PNGFILE " + map +
             "\nSPHERICAL_TGAMAP " + map + "\n",
         "OUTPUT_PNGFILE '" + map + "' and SPHERICAL_TGAMAP '" + map + "' name the same file"},
        {"OUTPUT_TGAFILE " + dir.path("out.tga") + "\nOUTPUT_PNGFILE " + dir.path("out.png") +
             "\nOUTPUT_PNGBITS 16\n",
         "The 16-bit lines file of OUTPUT_TGAFILE '" + dir.path("out.tga.rgb16") +
             "' is the parameter file '" + par + "' itself"},
    };
    parameterFile("scene.par", "");
    std::filesystem::create_hard_link(par, dir.path("out.tga.rgb16"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        parameterFile("scene.par", c.lines);
        const Bytes parBefore = readBytes(par);
        const Bytes mapBefore = readBytes(map);
        const ProcessEnd end = run({par});
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
        EXPECT_NE(end.err.find(c.message), std::string::npos) << end.describe();
        EXPECT_NE(end.out.find("\nError: resource allocation failed\n"), std::string::npos);
        EXPECT_EQ(readBytes(par), parBefore);
        EXPECT_EQ(readBytes(map), mapBefore);
        EXPECT_FALSE(std::filesystem::exists(dir.path("out.tga"))) << "refused at setup";
    }
}

// Opening a FIFO to write waits for a reader, where neither Ctrl-C nor SIGTERM ends the wait.
TEST_F(OutputFilesFixture, AFifoAtTheNameOfTheImageOrItsDeepLinesIsRefusedAtOnce) {
    const std::string tga = dir.path("out.tga");
    const std::string fifo = dir.path("fifo.tga");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((tga + ".rgb16").c_str(), 0600), 0);
    struct Case {
        std::string lines;
        std::string message;
    };
    const std::string deepLines =
        "\nOUTPUT_PNGFILE " + dir.path("out.png") + "\nOUTPUT_PNGBITS 16\n";
    const Case cases[] = {
        {"OUTPUT_TGAFILE " + fifo + "\n",
         "OUTPUT_TGAFILE '" + fifo + "' exists and is not a regular file"},
        {"OUTPUT_TGAFILE /dev/null\n",
         "OUTPUT_TGAFILE '/dev/null' exists and is not a regular file"},
        {"OUTPUT_TGAFILE " + tga + deepLines, "The 16-bit lines file of OUTPUT_TGAFILE '" + tga +
                                                  ".rgb16' exists and is not a regular file"},
    };
    for (const Case& c : cases) {
        for (bool resume : {false, true}) {
            SCOPED_TRACE(c.lines + (resume ? " -continue" : ""));
            std::vector<std::string> args{parameterFile("scene.par", c.lines)};
            if (resume) args.push_back("-continue");
            const ProcessEnd end = run(args);
            EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
            EXPECT_NE(end.err.find(c.message), std::string::npos) << end.describe();
            EXPECT_FALSE(std::filesystem::exists(tga)) << "refused at setup";
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_fifo(tga + ".rgb16"));
}

// The 16-bit lines file is a name of the program's own: a link planted there is replaced.
TEST_F(OutputFilesFixture, ALinkAtTheNameOfTheDeepLinesIsReplacedNotWrittenThrough) {
    const std::string tga = dir.path("out.tga");
    const std::string victim = dir.path("victim");
    const Bytes kept{'k', 'e', 'e', 'p'};
    writeBytes(victim, kept);
    const std::string par =
        parameterFile("scene.par", "OUTPUT_TGAFILE " + tga + "\nOUTPUT_PNGFILE " +
                                       dir.path("out.png") + "\nOUTPUT_PNGBITS 16\n");
    for (bool resume : {false, true}) {  // a fresh image, then the finished one again
        SCOPED_TRACE(resume ? "-continue" : "fresh");
        std::filesystem::remove(tga + ".rgb16");
        std::filesystem::create_symlink(victim, tga + ".rgb16");
        std::vector<std::string> args{par};
        if (resume) args.push_back("-continue");
        const ProcessEnd end = run(args);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        EXPECT_EQ(readBytes(victim), kept);
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(tga + ".rgb16")));
        EXPECT_EQ(fileLength(tga + ".rgb16"), 12 + 8 * 6 * 6);
    }
}

// A render killed while it wrote its PNG leaves the temporary file, as large as the PNG: the
// next run of that output removes it, and only it.
TEST_F(OutputFilesFixture, ThePngTemporaryAKilledRunLeftIsRemoved) {
    const std::string png = dir.path("out.png");
    const std::string par = parameterFile(
        "scene.par", "OUTPUT_TGAFILE " + dir.path("out.tga") + "\nOUTPUT_PNGFILE " + png + "\n");
    writeBytes(png + ".tmp.k1lLed", Bytes(5000, 1));
    writeBytes(dir.path("other.png.tmp.k1lLed"), Bytes(10, 1));
    const ProcessEnd end = run({par});
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_FALSE(std::filesystem::exists(png + ".tmp.k1lLed"));
    EXPECT_TRUE(std::filesystem::exists(dir.path("other.png.tmp.k1lLed")));
    EXPECT_TRUE(std::filesystem::is_regular_file(png));
}

// Checked before the render, not after it: nothing is written at all.
TEST_F(OutputFilesFixture, APngThatCannotBeWrittenIsRefusedBeforeTheTgaIsCreated) {
    const std::string tga = dir.path("out.tga");
    const std::string fifo = dir.path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path("taken.png"));
    struct Case {
        std::string png;
        std::string problem;
    };
    const Case cases[] = {
        {dir.path("./out.tga"), "it is the tgafile " + tga + " itself"},
        {fifo, "it exists and is not a regular file"},
        {dir.path("taken.png"), "it exists and is not a regular file"},
        {"/dev/null", "it exists and is not a regular file"},
        {dir.path("missing/out.png"), "its directory " + dir.path("missing") + " does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png);
        const std::string par = parameterFile(
            "scene.par", "OUTPUT_TGAFILE " + tga + "\nOUTPUT_PNGFILE " + c.png + "\n");
        const ProcessEnd end = run({par});
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
        EXPECT_NE(
            end.err.find("OUTPUT_PNGFILE '" + c.png + "' cannot be written for OUTPUT_TGAFILE '" +
                         tga + "': " + c.problem),
            std::string::npos)
            << end.describe();
        EXPECT_FALSE(std::filesystem::exists(tga)) << end.describe();
    }
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(OutputFilesFixture, AnImageThatCannotBeCreatedSaysWhyOnStandardError) {
    const std::string tga = dir.path("missing/out.tga");
    const ProcessEnd end = run({parameterFile("scene.par", "OUTPUT_TGAFILE " + tga + "\n")});
    EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
    EXPECT_NE(end.out.find("\nProblem writing tgafile to disk: " + tga + "\n"), std::string::npos)
        << end.describe();
    EXPECT_NE(end.err.find(tga + ": No such file or directory"), std::string::npos)
        << end.describe();
}

// Another user who can write to the directory plants links at every name a temporary file or
// the checkpoint could take, pointing at a file of theirs (as root, at any file): none is
// followed, the links' target keeps its bytes, and the image and its PNG come out whole.
TEST_F(OutputFilesFixture, LinksPlantedInASharedDirectoryAreNeverFollowed) {
    const std::string victim = dir.path("victim");
    const Bytes kept = {'m', 'i', 'n', 'e'};
    writeBytes(victim, kept);
    const std::string tga = dir.path("out.tga");
    const std::string png = dir.path("out.png");
    for (const std::string& name :
         {tga + ".sweep.tmp", tga + ".sweep.tmp.XXXXXX", png + ".tmp", png + ".tmp.XXXXXX"}) {
        std::filesystem::create_symlink(victim, name);
    }
    const std::string par =
        parameterFile("scene.par", "OUTPUT_TGAFILE " + tga + "\nOUTPUT_PNGFILE " + png + "\n");
    ProcessEnd end = run({par});
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(readBytes(victim), kept);
    EXPECT_EQ(fileLength(tga), kTgaHeaderBytes + 8 * 6 * 3);
    EXPECT_TRUE(std::filesystem::is_regular_file(png));

    // A link in place of the checkpoint itself: a resume does not read through it, and the
    // checkpoint written then replaces the link instead of writing through it.
    std::filesystem::resize_file(tga, kTgaHeaderBytes + 2 * 8 * 3);
    std::filesystem::create_symlink(victim, tga + ".sweep");
    end = run({par, "-continue"});
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_NE(end.err.find("Ignoring checkpoint '" + tga + ".sweep': it is a symbolic link"),
              std::string::npos)
        << end.describe();
    EXPECT_EQ(readBytes(victim), kept);
    EXPECT_EQ(fileLength(tga), kTgaHeaderBytes + 8 * 6 * 3);
}

}  // namespace
}  // namespace zantir
