/*
 * Finds the directory from the name's text alone, so the file need not exist, then multiplies
 * available blocks by block size.
 */
#include "platform/free_disk_space.h"

#include <sys/statvfs.h>

namespace zantir {

std::optional<std::uint64_t> freeDiskBytes(const std::string& fileName) {
    const std::string::size_type slash = fileName.find_last_of('/');
    // "a.png" gives ".", "/a.png" gives "/", "out/a.png" gives "out".
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : fileName.substr(0, slash);
    struct statvfs info {};
    if (::statvfs(directory.c_str(), &info) != 0) return std::nullopt;
    const std::uint64_t blocks = info.f_bavail;
    const std::uint64_t blockBytes = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // Dividing first detects a product past 64 bits, which would otherwise wrap to a small number.
    if (blockBytes != 0 && blocks > UINT64_MAX / blockBytes) return UINT64_MAX;
    return blocks * blockBytes;
}

}  // namespace zantir
