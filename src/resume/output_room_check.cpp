#include "resume/output_room_check.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "image/deep_lines.h"
#include "image/tga_format.h"
#include "platform/file_handle.h"
#include "platform/free_disk_space.h"
#include "resume/checkpoint_file.h"
#include "resume/checkpoint_format.h"

namespace zantir {

namespace {

// The bytes of a regular file already at `path` (0 when there is none); nothing when the path
// names something else, such as a device.
std::optional<std::uint64_t> heldBytes(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// What a file of `size` bytes still needs beyond the `held` bytes it has.
std::uint64_t stillNeeded(std::uint64_t size, std::optional<std::uint64_t> held) {
    const std::uint64_t have = held ? *held : 0;
    return size > have ? size - have : 0;
}

// The device of the file system that holds (or would hold) `fileName`.
std::optional<dev_t> fileSystemOf(const std::string& fileName) {
    const std::string::size_type slash = fileName.find_last_of('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                                             : fileName.substr(0, slash);
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

// The largest PNG of a width x height image of `bytesPerPixel`: each line filtered (one byte
// more), deflated at worst (zlib's deflateBound with its wrapper), in IDAT chunks of 8192 bytes
// of 12 bytes each, and the signature and the other chunks.
std::uint64_t largestPng(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel) {
    const std::uint64_t raw = height * (1 + width * bytesPerPixel);
    const std::uint64_t deflated = raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + 13 + 6;
    return deflated + (deflated / 8192 + 1) * 12 + 1024;
}

}  // namespace

OutputRoom outputRoom(const SceneParams& params, int gridWidth, int bandRows) {
    const auto pixels =
        static_cast<std::uint64_t>(params.width) * static_cast<std::uint64_t>(params.height);
    OutputRoom room;
    room.image = tgaLineOffset(params.width, params.height);
    if (params.keepsDeepLines()) {
        room.deepLines = DeepLines::kHeaderBytes + pixels * 6;
    }
    if (!params.pngFile.empty()) {
        room.png =
            largestPng(static_cast<std::uint64_t>(params.width),
                       static_cast<std::uint64_t>(params.height), params.pngBits == 16 ? 6 : 3);
    }
    room.checkpoint = kCheckpointFixedBytes + kCheckpointMaxKeywords * kCheckpointKeywordBytes +
                      static_cast<std::uint64_t>(bandRows) * static_cast<std::uint64_t>(gridWidth) *
                          sizeof(float);
    return room;
}

bool checkOutputRoom(const SceneParams& params, int gridWidth, int bandRows, Console& console) {
    const std::optional<std::uint64_t> image = heldBytes(params.outputFile);
    if (!image) return true;
    const std::optional<std::uint64_t> free = freeDiskBytes(params.outputFile);
    if (!free) return true;
    const OutputRoom room = outputRoom(params, gridWidth, bandRows);
    std::uint64_t need = stillNeeded(room.image, image);
    if (room.deepLines != 0) {
        need += stillNeeded(room.deepLines, heldBytes(DeepLines::pathFor(params.outputFile)));
    }
    need += stillNeeded(room.checkpoint, heldBytes(sweepCheckpointPath(params.outputFile)));
    // A PNG is written whole beside the one it replaces: an earlier one counts for nothing.
    const std::string png = room.png != 0 ? linkTarget(params.pngFile) : std::string();
    const std::optional<dev_t> imagePlace = fileSystemOf(params.outputFile);
    const bool pngBeside = room.png != 0 && imagePlace && fileSystemOf(png) == imagePlace;
    if (pngBeside) need += room.png;
    if (need > *free) {
        console.note(format(pngBeside ? "\nNo room for '%s': the image, its checkpoint and its PNG "
                                        "need %llu more bytes, and its file system has %llu free\n"
                                      : "\nNo room for '%s': the image and its checkpoint need "
                                        "%llu more bytes, and its file system has %llu free\n",
                            params.outputFile.c_str(), static_cast<unsigned long long>(need),
                            static_cast<unsigned long long>(*free)));
        return false;
    }
    if (room.png == 0 || pngBeside) return true;
    const std::optional<std::uint64_t> pngFree = freeDiskBytes(png);
    if (!pngFree || room.png <= *pngFree) return true;
    console.note(
        format("\nNo room for '%s': the PNG needs up to %llu bytes, and its file "
               "system has %llu free\n",
               params.pngFile.c_str(), static_cast<unsigned long long>(room.png),
               static_cast<unsigned long long>(*pngFree)));
    return false;
}

}  // namespace zantir
