#include "resume/image_prefix_hash.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <vector>

#include "image/tga_format.h"

namespace zantir {

ImagePrefixHash::ImagePrefixHash(const std::string& fileName, std::size_t lineBytes)
    : lineBytes(lineBytes) {
    // Looked at before it is opened: opening a pipe to read could wait for a writer.
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    file = FileHandle::openRegular(fileName, "rb");
    if (file && (::fstat(::fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))) {
        file.reset();
    }
}

bool ImagePrefixHash::extendTo(int line) {
    if (!file || line < 0) return false;
    if (line < hashedLines) {
        hash = Hash64{};
        hashedLines = -1;
    }
    if (hashedLines < 0) {
        if (!hashBytes(0, kTgaHeaderBytes)) return false;
        hashedLines = 0;
    }
    const long long from = kTgaHeaderBytes + static_cast<long long>(hashedLines) * lineBytes;
    const long long count = static_cast<long long>(line - hashedLines) * lineBytes;
    if (!hashBytes(from, count)) {
        // Part of the lines may be in the hash: start again next time.
        hash = Hash64{};
        hashedLines = -1;
        return false;
    }
    hashedLines = line;
    return true;
}

bool ImagePrefixHash::hashBytes(long long offset, long long count) {
    if (count == 0) return true;
    // The stream's buffer may hold bytes from before the writer changed them: seek afresh.
    if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min(count, 1LL << 20)));
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<long long>(count, chunk.size()));
        if (std::fread(chunk.data(), 1, want, file.get()) != want) return false;
        hash.add(chunk.data(), want);
        count -= static_cast<long long>(want);
    }
    return true;
}

}  // namespace zantir
