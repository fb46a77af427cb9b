#pragma once

#include <cstdint>
#include <string>

#include "platform/file_handle.h"
#include "resume/hash64.h"

namespace zantir {

// The hash of an output image's header and first whole lines, read back from the file, so
// that a checkpoint can tell whether the image beside it is the one it was made with. Extended
// line by line as the image grows.
class ImagePrefixHash {
  public:
    // Reads `fileName`, an image whose lines of `lineBytes` bytes follow an 18-byte header.
    ImagePrefixHash(const std::string& fileName, std::size_t lineBytes);

    // Open for reading, and a regular file (a device or a pipe cannot be read back).
    bool isOk() const { return static_cast<bool>(file); }
    // Makes the hash cover the header and lines 0 to line - 1; false when they cannot be read.
    bool extendTo(int line);
    std::uint64_t value() const { return hash.value(); }
    int lines() const { return hashedLines; }

  private:
    bool hashBytes(long long offset, long long count);

    FileHandle file;
    std::size_t lineBytes;
    Hash64 hash;
    int hashedLines = -1;  // -1: not even the header yet
};

}  // namespace zantir
