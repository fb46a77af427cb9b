#include "resume/output_room_check.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "image/deep_lines.h"
#include "image/tga_format.h"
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

}  // namespace

OutputRoom outputRoom(const SceneParams& params, int gridWidth, int bandRows) {
    const auto pixels =
        static_cast<std::uint64_t>(params.width) * static_cast<std::uint64_t>(params.height);
    OutputRoom room;
    room.image = tgaLineOffset(params.width, params.height);
    if (params.pngBits == 16 && !params.pngFile.empty()) {
        room.deepLines = DeepLines::kHeaderBytes + pixels * 6;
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
    if (need <= *free) return true;
    console.note(
        format("\nNo room for '%s': the image and its checkpoint need %llu more bytes, "
               "and its file system has %llu free\n",
               params.outputFile.c_str(), static_cast<unsigned long long>(need),
               static_cast<unsigned long long>(*free)));
    return false;
}

}  // namespace zantir
