/*
 * Checks how the program finds and loads its modules, the shared libraries beside it. First
 * loadModuleFrom() meets a directory with one right or wrong thing at the module's name, and must
 * return either a description or a problem that says why. Then programDirectory() is checked from
 * another current directory. Last, the real program is copied away from its modules and run as a
 * child process, where a plain render must succeed and jobs that need a module must fail before
 * they write an image.
 */
#include "platform/program_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fake_modules/fake_module.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// What the loader is told to expect: the file name, the entry symbol, the interface number and the
// size of the description. Each wrong library among the fakes departs from what is expected in one
// respect.
const ModuleRequest kFake = {"libfake.so", "zantirFakeModule", kFakeModuleInterface,
                             sizeof(FakeModule)};

// A small scene writing `image`, with `extra` keywords.
std::string writeScene(const std::string& path, const std::string& image,
                       const std::string& extra = "") {
    // `extra` goes in before END, so its keywords belong to the scene. The stream is a temporary,
    // closed at the end of this statement, so the file is complete when the path is returned.
    std::ofstream(path) << "OUTPUT_TGAFILE " << image
                        << "\nXWIDTH_PIXELS 24\nYWIDTH_PIXELS 18\nCENTER_POSITION 0 0 0\n"
                           "XWIDTH_REAL 3.2\nYWIDTH_REAL 2.4\nQUAT_CONSTANT -0.2 0.8 0 0\n"
                           "BACKGROUND_TOP 0.05 0.07 0.2\n"
                        << extra << "END\n";
    return path;
}

// For example, "right" gives libfake_right.so in the directory of the fakes.
std::string fakeModule(const char* kind) {
    return std::string(ZANTIR_FAKE_MODULES) + "/libfake_" + kind + ".so";
}

// What lies at the module's name, and the words the refusal must contain (empty: it loads).
TEST(ProgramModule, OnlyARegularModuleOfThisBuildAndInterfaceLoads) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* refusal;
    };
    // The returned function outlives this call, so it captures `kind` by value; the pointer stays
    // good because the callers pass string literals.
    auto copyOf = [](const char* kind) {
        return
            [kind](const std::string& path) { std::filesystem::copy_file(fakeModule(kind), path); };
    };
    const Case cases[] = {
        {"the right module", copyOf("right"), ""},
        {"a link to it",
         [](const std::string& p) { ::symlink(fakeModule("right").c_str(), p.c_str()); }, ""},
        {"nothing", [](const std::string&) {}, "No such file or directory"},
        {"a dangling link", [](const std::string& p) { ::symlink("/nonexistent", p.c_str()); },
         "No such file or directory"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         "Is a directory"},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
        {"a text", [](const std::string& p) { std::ofstream(p) << "not a library\n"; },
         "cannot load"},
        {"an empty file", [](const std::string& p) { std::ofstream{p}; }, "cannot load"},
        {"a library without the entry", copyOf("no_entry"), "is not a module of zantir"},
        {"a library of another kind", copyOf("bad_magic"), "is not a module of zantir"},
        {"another interface", copyOf("other_interface"), "another version of zantir"},
        {"another build", copyOf("other_build"), "belongs to zantir 0.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the same file name, so each needs an empty directory of its own.
        TempDir dir;
        c.make(dir.path(kFake.fileName));
        // The FIFO has no writer, so an ordinary blocking open for reading would hang here; that
        // case ends only if the loader finds out the file type without waiting.
        const LoadedModule module = loadModuleFrom(dir.path(""), kFake);
        if (*c.refusal == '\0') {
            ASSERT_NE(module.description, nullptr) << module.problem;
            EXPECT_EQ(module.problem, "");
            // Calling through the description shows that the library's code is mapped and runs,
            // not merely that a pointer came back.
            EXPECT_EQ(static_cast<const FakeModule*>(module.description)->answer(), 42);
        } else {
            EXPECT_EQ(module.description, nullptr);
            // A refusal has to give both the reason and the file concerned.
            EXPECT_NE(module.problem.find(c.refusal), std::string::npos) << module.problem;
            EXPECT_NE(module.problem.find(kFake.fileName), std::string::npos) << module.problem;
        }
    }
}

TEST(ProgramModule, TheProgramsDirectoryIsTheExecutablesNotTheCurrentOne) {
    TempDir dir;
    const std::string before = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path(""));
    const std::string directory = programDirectory();
    // Restored before the check and before TempDir goes away, so later tests do not start in a
    // directory that is gone.
    std::filesystem::current_path(before);
    // programDirectory() answers for the running test executable, so this holds when that lies in
    // the same directory as ZANTIR_BINARY.
    EXPECT_EQ(directory, std::filesystem::path(ZANTIR_BINARY).parent_path().string());
}

// A program without its modules beside it says which is missing and fails, before it renders,
// and renders what needs none of them.
TEST(ProgramModule, AProgramWithoutItsModulesRefusesTheJobsThatNeedThemAtTheirStart) {
    TempDir dir;
    const std::string program = dir.path("zantir");
    // Only the executable is copied, so the new directory has no modules in it.
    std::filesystem::copy_file(ZANTIR_BINARY, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* module;  // nullptr: none is needed, the render succeeds
    };
    const std::string image = dir.path("plain.tga");
    const std::string plain = writeScene(dir.path("plain.par"), image);
    // The scene asks for a TGA as well as the EXR, so a refusal that came after the render would
    // leave exr.tga behind.
    const std::string exr = writeScene(dir.path("exr.par"), dir.path("exr.tga"),
                                       "OUTPUT_EXRFILE " + dir.path("exr.exr") + "\n");
    std::vector<Case> cases = {
        {"a plain render", {plain}, nullptr},
        {"an EXR file", {exr}, "libzantir_exr.so"},
        {"a video",
         {"animate", plain, plain, "--frames", "2", "--video", dir.path("v.mp4")},
         "libzantir_video.so"},
    };
#if ZANTIR_HAVE_HTTPLIB
    cases.push_back({"the explorer", {"explore", "--port", "0"}, "libzantir_http.so"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program's own path comes first, as argv[0] does, then the arguments of the case.
        std::vector<std::string> all{program};
        all.insert(all.end(), c.args.begin(), c.args.end());
        const ProcessEnd end = ChildProcess(all, 2, dir.path("run")).wait(120);
        if (c.module == nullptr) {
            EXPECT_TRUE(end.exited && end.code == 0) << end.describe();
            continue;
        }
        EXPECT_TRUE(end.exited && end.code == 1) << end.describe();
        // The message may come on either stream, so both are searched.
        EXPECT_NE((end.out + end.err).find(std::string("cannot load ") + c.module),
                  std::string::npos)
            << end.describe();
        // After each refused job the outputs of all of them are looked for. The plain render that
        // ran first is told to write only plain.tga, so none of these may exist at any point.
        EXPECT_EQ(fileLength(dir.path("exr.tga")), -1) << "refused before the render";
        EXPECT_EQ(fileLength(dir.path("exr.exr")), -1);
        EXPECT_EQ(fileLength(dir.path("v.mp4")), -1);
        EXPECT_EQ(fileLength(dir.path("plain0.tga")), -1) << "no frame rendered";
    }
}

}  // namespace
}  // namespace zantir
