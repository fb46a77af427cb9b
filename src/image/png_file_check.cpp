#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "image/png_writer.h"
#include "platform/file_handle.h"

namespace zantir {

// Apart from the encoder, so that a build without libpng refuses the same files.
std::string pngFileProblem(const std::string& tgaFile, const std::string& pngFile) {
    // Renaming over the TGA would destroy the file that a later -continue run works from.
    // Before the TGA exists only the paths can tell: the same file through "." or "..".
    std::error_code tgaError, pngError;
    const auto tgaPath = std::filesystem::weakly_canonical(linkTarget(tgaFile), tgaError);
    const auto pngPath = std::filesystem::weakly_canonical(linkTarget(pngFile), pngError);
    if (sameFile(tgaFile, pngFile) || (!tgaError && !pngError && tgaPath == pngPath)) {
        return "it is the tgafile " + tgaFile + " itself";
    }
    // A device, a FIFO or a directory would be replaced by a plain file.
    struct stat info {};
    if (::stat(pngFile.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return "it exists and is not a regular file";
    }
    // The PNG is written only once the image is rendered: a place that is not there fails then.
    const std::filesystem::path directory =
        std::filesystem::path(linkTarget(pngFile)).parent_path();
    std::error_code dirError;
    if (!directory.empty() && !std::filesystem::is_directory(directory, dirError)) {
        return "its directory " + directory.string() + " does not exist";
    }
    return {};
}

}  // namespace zantir
