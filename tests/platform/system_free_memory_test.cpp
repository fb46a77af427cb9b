/*
 * Feeds hand-written text to the parser of available memory and a small directory tree to the
 * cgroup reader, so the expected bytes don't depend on the machine; only one check reads the real
 * system. The cgroup test edits its tree step by step, so each expectation builds on the files
 * left by the ones before.
 */
#include "platform/system_free_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zantir {
namespace {

TEST(SystemFreeMemory, ReadsMemAvailableInBytes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(parseMemAvailable("MemTotal:  4096 kB\nMemFree:  100 kB\nMemAvailable:    2048 kB\n"),
              2048u * 1024u);
    EXPECT_EQ(parseMemAvailable("MemAvailable: 0 kB\n"), 0u);
    // This number is itself too big for 64 bits; the next one fits, but times 1024 it is 2^64.
    // Both must saturate, not wrap.
    EXPECT_EQ(parseMemAvailable("MemAvailable: 99999999999999999999999 kB\n"), kMax);
    EXPECT_EQ(parseMemAvailable("MemAvailable: 18014398509481984 kB\n"), kMax)
        << "2^54 KiB is more bytes than 64 bits hold";
    EXPECT_EQ(parseMemAvailable("MemTotal: 4096 kB\n"), std::nullopt);
    // The key must not be found inside a longer name.
    EXPECT_EQ(parseMemAvailable("XMemAvailable: 5 kB\n"), std::nullopt);
    EXPECT_EQ(parseMemAvailable("MemAvailable: kB\n"), std::nullopt);

    EXPECT_GT(SystemFreeMemory().bytes(), 0u) << "this machine has some memory free";
}

// A cgroup tree as the kernel shows it: the least room of any level with a limit counts, its
// droppable file pages as room.
TEST(SystemFreeMemory, TheCgroupsLimitsBoundTheRoom) {
    TempDir root;
    auto put = [&](const std::string& name, const std::string& text) {
        writeBytes(root.path(name), std::vector<unsigned char>(text.begin(), text.end()));
    };
    std::filesystem::create_directories(root.path("user/run"));
    put("user/memory.max", "1000000\n");
    put("user/memory.current", "300000\n");
    put("user/run/memory.max", "max\n");
    put("user/run/memory.current", "100000\n");
    const std::string base = root.path("");
    const std::string rootDir = base.substr(0, base.size() - 1);  // without the last '/'
    // "max" sets no limit on user/run, so its parent decides: 1000000 - 300000.
    EXPECT_EQ(cgroupMemoryRoom(rootDir, "0::/user/run\n"), 700000u);
    put("user/memory.stat", "anon 100000\ninactive_file 250000\nactive_file 5\n");
    // Only the inactive file pages are added: 700000 + 250000, without the 5 active ones.
    EXPECT_EQ(cgroupMemoryRoom(rootDir, "0::/user/run\n"), 950000u);
    put("user/run/memory.max", "400000\n");
    // Now the inner level is tighter: 400000 - 100000 is less than 950000. The line before the
    // "0::" entry is passed over.
    EXPECT_EQ(cgroupMemoryRoom(rootDir, "1:name=systemd:/x\n0::/user/run\n"), 300000u);
    // Usage is twice the limit here, where an unsigned subtraction would wrap to a huge room.
    put("user/memory.current", "2000000\n");
    put("user/memory.stat", "");
    EXPECT_EQ(cgroupMemoryRoom(rootDir, "0::/user/run\n"), 0u) << "over its limit";
    // No limit anywhere, no v2 entry, or no such cgroup: nothing to say.
    EXPECT_EQ(cgroupMemoryRoom(rootDir, "0::/\n"), std::nullopt);
    EXPECT_EQ(cgroupMemoryRoom(rootDir, "1:memory:/user\n"), std::nullopt);
    EXPECT_EQ(cgroupMemoryRoom(rootDir, "0::/elsewhere\n"), std::nullopt);
}

}  // namespace
}  // namespace zantir
