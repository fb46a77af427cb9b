#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/free_memory.h"

namespace zantir {

// The memory the kernel could hand out without swapping: MemAvailable of /proc/meminfo, or
// the free physical pages where that is not to be had.
class SystemFreeMemory : public FreeMemory {
  public:
    std::uint64_t bytes() const override;
};

// The MemAvailable figure of a /proc/meminfo text in bytes (saturated at the largest value),
// or nothing when the text has no such line.
std::optional<std::uint64_t> parseMemAvailable(std::string_view meminfo);

}  // namespace zantir
