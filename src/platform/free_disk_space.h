#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zantir {

// The bytes an unprivileged writer may still add to the file system that holds (or would hold)
// `fileName`, asked of its directory; nothing when the directory cannot be asked (it is missing,
// for instance: opening the file then says why).
std::optional<std::uint64_t> freeDiskBytes(const std::string& fileName);

}  // namespace zantir
