#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/free_memory.h"

namespace zantir {

// The memory the kernel could hand out without swapping: MemAvailable of /proc/meminfo, or
// the free physical pages where that is not to be had; and no more than the process's own
// limits leave: its address space (RLIMIT_AS) and its cgroup's memory.max.
class SystemFreeMemory : public FreeMemory {
  public:
    std::uint64_t bytes() const override;
};

// The MemAvailable figure of a /proc/meminfo text in bytes (saturated at the largest value),
// or nothing when the text has no such line.
std::optional<std::uint64_t> parseMemAvailable(std::string_view meminfo);

// What RLIMIT_AS leaves: the limit less the address space in use and the stacks of the
// OpenMP threads that may still start. Nothing when there is no limit.
std::optional<std::uint64_t> addressSpaceRoom();

// What the memory.max of the process's cgroup (v2) and of each cgroup above it leave beyond
// its memory.current (less the file pages it could drop, inactive_file of memory.stat), the
// least of them. `cgroupRoot` is where the hierarchy is mounted, `procSelfCgroup` the text of
// /proc/self/cgroup. Nothing when no level sets a limit.
std::optional<std::uint64_t> cgroupMemoryRoom(const std::string& cgroupRoot,
                                              std::string_view procSelfCgroup);

}  // namespace zantir
