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

// The largest EXR of a width x height image: every chunk stored as it is (OpenEXR keeps a
// chunk uncompressed when compressing does not shrink it), each with its line number, size and
// place in the offset table (at most one chunk a line), and the header with its channel list.
std::uint64_t largestExr(std::uint64_t width, std::uint64_t height, int colourBits) {
    const std::uint64_t colour = colourBits == 16 ? 2 : 4;
    const std::uint64_t passes = 5 * 4;  // Z, N.X, N.Y, N.Z, orbit as floats
    return height * (width * (3 * colour + passes) + 8 + 8) + 4096;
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
    if (!params.exrFile.empty()) {
        room.exr = largestExr(static_cast<std::uint64_t>(params.width),
                              static_cast<std::uint64_t>(params.height), params.exrBits);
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
    // A PNG or an EXR is written whole beside the one it replaces: an earlier one counts for
    // nothing. One on the image's file system shares its room; one elsewhere has its own.
    struct Whole {
        const char* what;
        const std::string& shown;  // as the parameters name it
        std::string name;          // where its bytes go
        std::uint64_t bytes;
        bool beside = false;
    };
    Whole wholes[] = {
        {"PNG", params.pngFile, room.png != 0 ? linkTarget(params.pngFile) : std::string(),
         room.png},
        {"EXR", params.exrFile, params.exrFile, room.exr},
    };
    const std::optional<dev_t> imagePlace = fileSystemOf(params.outputFile);
    std::string besides;
    for (Whole& whole : wholes) {
        if (whole.bytes == 0) continue;
        whole.beside = imagePlace && fileSystemOf(whole.name) == imagePlace;
        if (!whole.beside) continue;
        need += whole.bytes;
        besides += besides.empty() ? whole.what : std::string(" and its ") + whole.what;
    }
    if (need > *free) {
        const std::string what = besides.empty() ? "the image and its checkpoint"
                                                 : "the image, its checkpoint and its " + besides;
        console.note(
            format("\nNo room for '%s': %s need %llu more bytes, and its file system "
                   "has %llu free\n",
                   params.outputFile.c_str(), what.c_str(), static_cast<unsigned long long>(need),
                   static_cast<unsigned long long>(*free)));
        return false;
    }
    for (const Whole& whole : wholes) {
        if (whole.bytes == 0 || whole.beside) continue;
        const std::optional<std::uint64_t> wholeFree = freeDiskBytes(whole.name);
        if (!wholeFree || whole.bytes <= *wholeFree) continue;
        console.note(
            format("\nNo room for '%s': the %s needs up to %llu bytes, and its file "
                   "system has %llu free\n",
                   whole.shown.c_str(), whole.what, static_cast<unsigned long long>(whole.bytes),
                   static_cast<unsigned long long>(*wholeFree)));
        return false;
    }
    return true;
}

}  // namespace zantir
