// The zantir binary started the ways a careless or hostile caller starts it: with closed
// standard descriptors, with a reader of its output that has gone away, twice on one image,
// on a terminal. None of these may cost an image or a line of it.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "support/child_process.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<unsigned char>;

std::string fastScene(const std::string& output) {
    return "OUTPUT_TGAFILE " + output +
           "\nXWIDTH_PIXELS 24\nYWIDTH_PIXELS 18\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\n"
           "YWIDTH_REAL 2.4\nQUAT_CONSTANT -0.2 0.8 0 0\nNEAR_SURFACE 0.004\n"
           "COLOR_DIFFUSE 0.9 0.7 0.3\nBACKGROUND_TOP 0.05 0.07 0.2\nYAW_ANGLE 30\nEND\n";
}

// Lines 0 and 1 at once, then one ray of line 2 that takes many seconds.
std::string slowScene(const std::string& output) {
    return "OUTPUT_TGAFILE " + output +
           "\nXWIDTH_PIXELS 4\nYWIDTH_PIXELS 4\nTOPRIGHT_CORNER 2 2 0\nMAX_ITERATIONS 50\n"
           "NEAR_SURFACE 1e-20\nBACKGROUND_TOP 0 0 0\nEND\n";
}

std::string writeScene(const std::string& path, const std::string& text) {
    writeBytes(path, Bytes(text.begin(), text.end()));
    return path;
}

TEST(ProcessHardening, ClosedStandardDescriptorsAreTheNullDeviceNotTheFilesOfTheRun) {
    TempDir dir;
    // Otherwise the parameter file, the image and its checkpoint would take numbers 0 to 2,
    // and messages for the console would be written into them.
    const std::string image = dir.path("slow.tga");
    const std::string scene = writeScene(dir.path("slow.par"), slowScene(image));
    for (int closedFrom : {1, 0}) {  // descriptors 1 and 2 closed; then 0, 1 and 2
        SCOPED_TRACE(closedFrom);
        std::filesystem::remove(image);
        ChildSetup setup;
        setup.threads = 2;
        setup.descriptors = [closedFrom](posix_spawn_file_actions_t& actions) {
            for (int fd = closedFrom; fd <= 2; ++fd)
                posix_spawn_file_actions_addclose(&actions, fd);
        };
        ChildProcess child({ZANTIR_BINARY, scene}, setup, dir.path("closed"));
        ASSERT_TRUE(child.started());
        child.waitUntil([&] { return fileLength(image) >= 18 + 12; }, 60);
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code error;
            std::filesystem::path target = std::filesystem::read_symlink(
                "/proc/" + std::to_string(child.id()) + "/fd/" + std::to_string(fd), error);
            EXPECT_EQ(target.string(), "/dev/null") << "descriptor " << fd;
        }
        child.signal(SIGINT);
        const ProcessEnd end = child.wait(60);
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
        const long long length = fileLength(image);
        EXPECT_TRUE(length == 18 + 12 || length == 18 + 2 * 12)
            << length << ": the header and lines before the slow one, nothing else";
    }
}

// The program interpreter the binary names (PT_INTERP), or empty.
std::string programInterpreter(const std::string& binary) {
    const Bytes bytes = readBytes(binary);
    if (bytes.size() < sizeof(Elf64_Ehdr)) return {};
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const std::size_t at = header.e_phoff + static_cast<std::size_t>(i) * header.e_phentsize;
        if (at + sizeof segment > bytes.size()) return {};
        std::memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP && segment.p_offset + segment.p_filesz <= bytes.size()) {
            return std::string(reinterpret_cast<const char*>(bytes.data() + segment.p_offset));
        }
    }
    return {};
}

// libgomp shows what it took from the environment on standard error: a spin count of 0 is the
// passive policy.
std::string spinCount(const std::string& err) {
    const std::string key = "GOMP_SPINCOUNT = '";
    const std::size_t at = err.find(key);
    if (at == std::string::npos) return "(none)";
    return err.substr(at + key.size(), err.find('\'', at + key.size()) - at - key.size());
}

// Whether the OpenMP runtime is GCC's libgomp (the ThreadSanitizer build takes LLVM's, which
// reads its environment when first used and shows it in other words): the program links the
// runtime this test binary links.
bool runtimeIsLibgomp() {
    const Bytes maps = readBytes("/proc/self/maps");
    const std::string name = "libgomp";
    return std::search(maps.begin(), maps.end(), name.begin(), name.end()) != maps.end();
}

TEST(ProcessHardening, IdleThreadsSleepUnlessTheUserAsksOtherwiseHoweverTheProgramIsStarted) {
    TempDir dir;
    const bool libgomp = runtimeIsLibgomp();
    const std::string loader = programInterpreter(ZANTIR_BINARY);
    ASSERT_FALSE(loader.empty());
    struct Case {
        const char* policy;  // nullptr: unset
        bool throughLoader;
        const char* spins;
    };
    const Case cases[] = {
        {nullptr, false, "0"},
        {nullptr, true, "0"},
        {"active", false, "30000000000"},
        {"passive", true, "0"},
    };
    const std::string quick = dir.path("quick.tga");
    const std::string scene = writeScene(dir.path("quick.par"), fastScene(quick));
    ASSERT_TRUE(runZantir({scene}, 2, dir.path("reference")).code == 0);
    const Bytes reference = readBytes(quick);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy ? c.policy : "unset") +
                     (c.throughLoader ? " ld.so" : ""));
        ChildSetup setup;
        setup.threads = 2;
        setup.environment = {
            "OMP_DISPLAY_ENV=verbose",
            c.policy ? std::string("OMP_WAIT_POLICY=") + c.policy : std::string("OMP_WAIT_POLICY")};
        std::vector<std::string> start{ZANTIR_BINARY};
        if (c.throughLoader) start.insert(start.begin(), loader);
        // The program's own --version, and a render that gives the bytes of any other.
        std::vector<std::string> version = start;
        version.push_back("--version");
        ProcessEnd end = ChildProcess(version, setup, dir.path("version")).wait(60);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        EXPECT_EQ(end.out, "zantir " ZANTIR_VERSION "\n");
        if (libgomp) {
            EXPECT_EQ(spinCount(end.err), c.spins) << end.err;
        }
        std::filesystem::remove(quick);
        std::vector<std::string> render = start;
        render.push_back(scene);
        end = ChildProcess(render, setup, dir.path("render")).wait(60);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        EXPECT_TRUE(readBytes(quick) == reference);
    }
    if (!libgomp) return;
    // Started once: what libgomp has to say about the environment comes once.
    ChildSetup wrong;
    wrong.environment = {"OMP_NUM_THREADS=many", "OMP_WAIT_POLICY"};
    const ProcessEnd end =
        ChildProcess({ZANTIR_BINARY, "--version"}, wrong, dir.path("warning")).wait(60);
    const std::string warning = "Invalid value for environment variable OMP_NUM_THREADS";
    const std::size_t first = end.err.find(warning);
    EXPECT_NE(first, std::string::npos) << end.err;
    EXPECT_EQ(end.err.find(warning, first + 1), std::string::npos) << end.err;
}

TEST(ProcessHardening, AStopThatComesBeforeTheProgramRunsStopsItAndDoesNotKillIt) {
    TempDir dir;
    const std::string image = dir.path("fast.tga");
    const std::string scene = writeScene(dir.path("fast.par"), fastScene(image));
    // Started with the stop signals blocked, the signal is pending from the first instruction:
    // the earliest a Ctrl-C can come.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ChildSetup setup;
        setup.threads = 2;
        setup.blockedSignals = {SIGINT, SIGTERM, SIGHUP};
        ChildProcess child({ZANTIR_BINARY, scene}, setup, dir.path("early"));
        ASSERT_TRUE(child.started());
        child.signal(sig);
        const ProcessEnd end = child.wait(60);
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
        EXPECT_NE(end.err.find("Stopped"), std::string::npos) << end.describe();
        EXPECT_LT(fileLength(image), 18 + 18 * 24 * 3) << "stopped before its last line";
    }
}

// The band is sized from what the process may have, not from the machine's free memory: under
// `ulimit -v` a large image either renders or is refused at setup, and an old image at its
// name is cut only by a run that has its resources.
TEST(ProcessHardening, UnderAnAddressSpaceLimitTheBandFitsTheLimit) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
    TempDir dir;
    const std::string image = dir.path("big.tga");
    const std::string scene = writeScene(
        dir.path("big.par"),
        "OUTPUT_TGAFILE " + image +
            "\nXWIDTH_PIXELS 16000\nYWIDTH_PIXELS 16000\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\n"
            "YWIDTH_REAL 2.4\nQUAT_CONSTANT -0.2 0.8 0 0\nBACKGROUND_TOP 0.05 0.07 0.2\nEND\n");
    struct Case {
        const char* kilobytes;
        bool renders;  // or refused at setup
    };
    for (const Case& c : {Case{"600000", true}, Case{"200000", false}}) {
        SCOPED_TRACE(c.kilobytes);
        const Bytes old(1000, 7);
        writeBytes(image, old);
        ChildProcess child({"/bin/sh", "-c",
                            std::string("ulimit -v ") + c.kilobytes +
                                " && exec '" ZANTIR_BINARY "' '" + scene + "'"},
                           2, dir.path("limited"));
        ASSERT_TRUE(child.started());
        if (c.renders) {
            EXPECT_TRUE(child.waitUntil([&] { return fileLength(image) >= 18 + 16000 * 3; }, 120));
            child.signal(SIGINT);
        }
        const ProcessEnd end = child.wait(120);
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
        EXPECT_EQ(end.out.find("Memory allocation error"), std::string::npos) << end.describe();
        if (c.renders) {
            EXPECT_NE(end.err.find("Stopped"), std::string::npos) << end.describe();
        } else {
            EXPECT_NE(end.err.find("Not enough free memory for the sweep buffer"),
                      std::string::npos)
                << end.describe();
            EXPECT_EQ(readBytes(image), old);
        }
    }
}

TEST(ProcessHardening, AReaderOfTheOutputThatWentAwayDoesNotEndTheRender) {
    TempDir dir;
    const std::string image = dir.path("image.tga");
    const std::string scene = writeScene(dir.path("scene.par"), fastScene(image));
    ProcessEnd reference = runZantir({scene}, 2, dir.path("reference"));
    ASSERT_TRUE(reference.exited && reference.code == 0) << reference.describe();
    const Bytes expected = readBytes(image);
    std::filesystem::remove(image);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);  // nobody reads: every write to the console fails with EPIPE
    ChildSetup setup;
    setup.threads = 2;
    setup.descriptors = [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    };
    ChildProcess child({ZANTIR_BINARY, scene}, setup, dir.path("unread"));
    close(pipeEnds[1]);
    const ProcessEnd end = child.wait(120);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(readBytes(image), expected);
}

TEST(ProcessHardening, ASecondRunOnTheSameImageIsRefusedAtOnce) {
    TempDir dir;
    const std::string image = dir.path("slow.tga");
    const std::string scene = writeScene(dir.path("slow.par"), slowScene(image));
    ChildProcess first({ZANTIR_BINARY, scene}, 2, dir.path("first"));
    ASSERT_TRUE(first.waitUntil([&] { return fileLength(image) >= 18 + 12; }, 60));
    const long long firstLength = fileLength(image);

    // The same file by another path, and a resume of it: both refused, the file untouched.
    std::filesystem::create_symlink(image, dir.path("link.tga"));
    const std::string viaLink = writeScene(dir.path("link.par"), slowScene(dir.path("link.tga")));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{viaLink}, std::vector<std::string>{scene, "-continue"}}) {
        ProcessEnd second = runZantir(args, 2, dir.path("second"), 60);
        EXPECT_TRUE(second.exited && second.code == 1) << second.describe();
        EXPECT_NE(second.err.find("another run is writing it"), std::string::npos) << second.err;
        EXPECT_NE(second.err.find("link.tga") == std::string::npos ? second.err.find(image)
                                                                   : second.err.find("link.tga"),
                  std::string::npos)
            << "names the file: " << second.err;
        EXPECT_NE(second.out.find("Error: resource allocation failed"), std::string::npos);
        EXPECT_LE(fileLength(image), 18 + 2 * 12) << "the first run's lines, untouched";
        EXPECT_GE(fileLength(image), firstLength);
    }
    ASSERT_TRUE(first.running());
    first.signal(SIGINT);
    ProcessEnd end = first.wait(30);
    EXPECT_TRUE(end.exited && end.code == 1) << end.describe();

    // The lock ends with the run that held it.
    const std::string fast = writeScene(dir.path("fast.par"), fastScene(image));
    ProcessEnd after = runZantir({fast}, 2, dir.path("after"));
    EXPECT_TRUE(after.exited && after.code == 0) << after.describe();
}

TEST(ProcessHardening, ARunStartedWithHangUpIgnoredOutlivesItsTerminal) {
    TempDir dir;
    // About a second of rendering: the hang-up comes while it renders.
    const std::string image = dir.path("image.tga");
    const std::string scene = writeScene(
        dir.path("scene.par"),
        "OUTPUT_TGAFILE " + image +
            "\nXWIDTH_PIXELS 200\nYWIDTH_PIXELS 150\nCENTER_POSITION 0 0 0\nXWIDTH_REAL 3.2\n"
            "YWIDTH_REAL 2.4\nQUAT_CONSTANT -0.2 0.8 0 0\nMAX_ITERATIONS 2000\n"
            "NEAR_SURFACE 0.00000001\nBACKGROUND_TOP 0.05 0.07 0.2\nYAW_ANGLE 30\nEND\n");
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &previous);  // as nohup starts a program
    ChildProcess child({ZANTIR_BINARY, scene}, 2, dir.path("run"));
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(child.waitUntil([&] { return fileLength(image) >= 18; }, 60));
    child.signal(SIGHUP);
    ProcessEnd end = child.wait(300);
    EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_EQ(fileLength(image), 18 + 200 * 150 * 3);
}

// The run on a terminal: the screen is cleared first, and the finished image rings the bell
// (there is no speaker here) unless ZANTIR_NO_TONE is set.
TEST(ProcessHardening, OnATerminalTheScreenIsClearedAndTheToneCanBeTurnedOff) {
    TempDir dir;
    const std::string scene = writeScene(dir.path("scene.par"), fastScene(dir.path("t.tga")));
    for (bool silenced : {false, true}) {
        SCOPED_TRACE(silenced ? "ZANTIR_NO_TONE=1" : "tone");
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave = ptsname(master);
        ChildSetup setup;
        setup.threads = 2;
        setup.environment = {std::string(kNoToneVariable) + (silenced ? "=1" : "")};
        setup.descriptors = [&](posix_spawn_file_actions_t& actions) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, slave.c_str(), O_RDWR, 0);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        };
        ChildProcess child({ZANTIR_BINARY, scene}, setup, dir.path("tone"));
        const ProcessEnd end = child.wait(120);
        EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
        std::string screen;
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t got;
        while ((got = read(master, buffer, sizeof buffer)) > 0) screen.append(buffer, got);
        close(master);
        EXPECT_EQ(screen.rfind("\033[H\033[2J", 0), 0u) << "cleared first";
        EXPECT_NE(screen.find("Done, image saved as"), std::string::npos) << screen;
        EXPECT_EQ(screen.find('\a') != std::string::npos, !silenced) << screen;
    }
}

}  // namespace
}  // namespace zantir
