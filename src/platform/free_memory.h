#pragma once

#include <cstdint>

namespace zantir {

// The number of bytes still free for heap allocation.
class FreeMemory {
  public:
    virtual ~FreeMemory() = default;
    virtual std::uint64_t bytes() const = 0;
};

}  // namespace zantir
