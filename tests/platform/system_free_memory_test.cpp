#include "platform/system_free_memory.h"

#include <gtest/gtest.h>

#include <limits>

namespace zantir {
namespace {

TEST(SystemFreeMemory, ReadsMemAvailableInBytes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(parseMemAvailable("MemTotal:  4096 kB\nMemFree:  100 kB\nMemAvailable:    2048 kB\n"),
              2048u * 1024u);
    EXPECT_EQ(parseMemAvailable("MemAvailable: 0 kB\n"), 0u);
    EXPECT_EQ(parseMemAvailable("MemAvailable: 99999999999999999999999 kB\n"), kMax);
    EXPECT_EQ(parseMemAvailable("MemAvailable: 18014398509481984 kB\n"), kMax)
        << "2^54 KiB is more bytes than 64 bits hold";
    EXPECT_EQ(parseMemAvailable("MemTotal: 4096 kB\n"), std::nullopt);
    EXPECT_EQ(parseMemAvailable("XMemAvailable: 5 kB\n"), std::nullopt);
    EXPECT_EQ(parseMemAvailable("MemAvailable: kB\n"), std::nullopt);

    EXPECT_GT(SystemFreeMemory().bytes(), 0u) << "this machine has some memory free";
}

}  // namespace
}  // namespace zantir
