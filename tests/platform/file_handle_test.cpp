/*
 * Checks the file helpers on real descriptors and files: syncToDisk, sameFile, and
 * AtomicReplacement, which writes a temporary file and puts it in the target's place on commit().
 * replaceWith() runs that whole sequence in one call, while two tests hold an object themselves to
 * look at its temporary file while it exists. The tests then look at the target's content and at
 * what is left beside it.
 */
#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zantir {
namespace {

using Bytes = std::vector<unsigned char>;

using Link = AtomicReplacement::Link;

// Returns true only if the temporary file was opened and the commit succeeded; after a failed
// start nothing is written and commit() is not called. The error is copied out before the object
// goes away, and on success too.
bool replaceWith(const std::string& target, const std::string& text, std::string* error = nullptr,
                 Link link = Link::writeThrough) {
    AtomicReplacement file(target, link);
    if (file.isOk()) std::fputs(text.c_str(), file.stream());
    const bool done = file.isOk() && file.commit();
    if (error != nullptr) *error = file.error();
    return done;
}

TEST(FileHandle, SyncToleratesFilesThatCannotSync) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_TRUE(syncToDisk(fds[1])) << "a pipe reports EINVAL: nothing to lose";
    close(fds[0]);
    close(fds[1]);
    // Both ends are closed by now, so this number names no open descriptor: that error must not be
    // tolerated as the pipe's was.
    EXPECT_FALSE(syncToDisk(fds[1])) << "a closed descriptor is a failure";
    // An errno of 0 is worded as an I/O error, so a failure that set none does not read as a
    // success.
    EXPECT_EQ(errorText(0), errorText(EIO));
}

TEST(FileHandle, SameFileGoesByDeviceAndInode) {
    TempDir dir;
    const std::string file = dir.path("a");
    writeBytes(file, {1});
    // The same byte as in "a", so a comparison by content would take the two for one file.
    writeBytes(dir.path("b"), {1});
    std::filesystem::create_hard_link(file, dir.path("hard"));
    std::filesystem::create_symlink(file, dir.path("soft"));
    // Needed for "sub/../a" to resolve.
    std::filesystem::create_directory(dir.path("sub"));
    struct Case {
        std::string other;
        bool same;
    };
    const Case cases[] = {
        {file, true},
        {dir.path("hard"), true},
        {dir.path("soft"), true},
        {dir.path("sub/../a"), true},
        {dir.path("b"), false},
        {dir.path("none"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(sameFile(file, c.other), c.same) << c.other;
}

TEST(AtomicReplacement, ReplacesWholeKeepsThePermissionsAndLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir.path("out");
    ASSERT_TRUE(replaceWith(target, "first"));
    EXPECT_EQ(readBytes(target), Bytes({'f', 'i', 'r', 's', 't'}));
    // Set between the two replacements, so the second shows whether the new file takes over the
    // mode of the one it replaces.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(replaceWith(target, "second"));
    EXPECT_EQ(readBytes(target).size(), 6u);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_FALSE(temporaryLeftBeside(target));
}

TEST(AtomicReplacement, AFailureLeavesTheTargetAndNoTemporary) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(replaceWith(dir.path("missing/out"), "x", &error));
    EXPECT_EQ(error, "cannot create a temporary file in " + dir.path("missing") +
                         ": No such file or directory");
    const std::string taken = dir.path("taken");
    // A file cannot be renamed over a directory, so this attempt fails at the last step, with the
    // temporary already written, where the one above fails at the first.
    std::filesystem::create_directory(taken);
    writeBytes(dir.path("taken/inside"), {1});
    EXPECT_FALSE(replaceWith(taken, "x", &error));
    EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_FALSE(temporaryLeftBeside(taken));
    {
        // Destroyed without a commit(): the temporary must go and the target must not appear.
        AtomicReplacement abandoned(dir.path("never"), Link::replace);
        ASSERT_TRUE(abandoned.isOk());
        EXPECT_TRUE(std::filesystem::exists(abandoned.temporaryPath()));
    }
    EXPECT_FALSE(temporaryLeftBeside(dir.path("never")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("never")));
}

// Another user plants links at the names a temporary file could take; a link as the target
// itself is written through to the file it points to.
TEST(AtomicReplacement, NeverFollowsAPlantedLinkAndWritesThroughTheTargetsLink) {
    TempDir dir;
    const std::string victim = dir.path("victim");
    writeBytes(victim, {'v'});
    const std::string target = dir.path("out");
    for (const char* suffix : {".tmp", ".tmp.XXXXXX", ".tmp.aaaaaa"}) {
        std::filesystem::create_symlink(victim, target + suffix);
    }
    ASSERT_TRUE(replaceWith(target, "new"));
    EXPECT_EQ(readBytes(victim), Bytes{'v'});

    const std::string link = dir.path("link");
    // A relative link resolves from its own directory, so "out" is the target above whatever the
    // current directory is.
    std::filesystem::create_symlink("out", link);  // relative, as users make them
    ASSERT_TRUE(replaceWith(link, "through"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // "through" has 7 characters and the earlier "new" has 3, so the size tells which text the
    // target holds.
    EXPECT_EQ(readBytes(target).size(), 7u);

    // A name of the program's own: the link planted there is replaced, its target kept.
    const std::string own = dir.path("own");
    std::filesystem::create_symlink(victim, own);
    ASSERT_TRUE(replaceWith(own, "mine", nullptr, Link::replace));
    EXPECT_FALSE(std::filesystem::is_symlink(own));
    EXPECT_EQ(readBytes(own).size(), 4u);
    EXPECT_EQ(readBytes(victim), Bytes{'v'});
}

TEST(AtomicReplacement, RemovesOnlyTheLeftoversOfItsTarget) {
    TempDir dir;
    const std::string target = dir.path("out");
    // A leftover's name ends in six characters after ".tmp.". "k1lLed" fits, "longer1" has seven,
    // and "linked" below fits too, so only its being a link spares that one.
    writeBytes(target + ".tmp.k1lLed", {1});
    writeBytes(target + ".tmp.longer1", {1});  // not a name it makes
    writeBytes(dir.path("other.tmp.k1lLed"), {1});
    std::filesystem::create_symlink(dir.path("other.tmp.k1lLed"), target + ".tmp.linked");
    AtomicReplacement::removeLeftovers(target, Link::replace);
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp.k1lLed"));
    EXPECT_TRUE(std::filesystem::exists(target + ".tmp.longer1"));
    EXPECT_TRUE(std::filesystem::exists(dir.path("other.tmp.k1lLed")));
    EXPECT_TRUE(std::filesystem::is_symlink(target + ".tmp.linked")) << "not a regular file";

    // A replacement being written (by this process or another run) keeps its file locked.
    AtomicReplacement running(target, Link::replace);
    ASSERT_TRUE(running.isOk()) << running.error();
    // The removed leftover is made again, with no lock on it, so a single call has to tell it from
    // the running replacement's file.
    writeBytes(target + ".tmp.k1lLed", {1});
    AtomicReplacement::removeLeftovers(target, Link::replace);
    EXPECT_TRUE(std::filesystem::exists(running.temporaryPath()));
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp.k1lLed"));
    std::fputs("new", running.stream());
    // The commit still works after the clean-up, so the running replacement lost nothing by it.
    EXPECT_TRUE(running.commit()) << running.error();
    EXPECT_EQ(readBytes(target), (Bytes{'n', 'e', 'w'}));
}

}  // namespace
}  // namespace zantir
