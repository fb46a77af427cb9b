#include "scene/output_files_check.h"

#include <sys/stat.h>

#include <string>

#include "image/deep_lines.h"
#include "image/png_writer.h"
#include "platform/file_handle.h"

namespace zantir {

bool checkOutputFiles(const SceneParams& p, Console& console) {
    bool ok = true;
    auto refuse = [&](const std::string& text) {
        console.note("\n" + text + "\n");
        ok = false;
    };
    struct Output {
        const char* keyword;
        const std::string& file;
    };
    const bool keepsDeepLines = p.pngBits == 16 && !p.pngFile.empty();
    const std::string deepFile = keepsDeepLines ? DeepLines::pathFor(p.outputFile) : std::string();
    const std::string deepKeyword = "The 16-bit lines file of OUTPUT_TGAFILE";
    const Output outputs[] = {{"OUTPUT_TGAFILE", p.outputFile},
                              {"OUTPUT_PNGFILE", p.pngFile},
                              {deepKeyword.c_str(), deepFile}};
    // Opening a FIFO to write waits for a reader, and a device is not an image that a later
    // -continue could resume. The 16-bit lines replace a link at their name, never follow it.
    struct stat info {};
    if (::stat(p.outputFile.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        refuse(
            format("OUTPUT_TGAFILE '%s' exists and is not a regular file", p.outputFile.c_str()));
    }
    if (keepsDeepLines && ::lstat(deepFile.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISLNK(info.st_mode)) {
        refuse(format("%s '%s' exists and is not a regular file", deepKeyword.c_str(),
                      deepFile.c_str()));
    }
    for (const Output& out : outputs) {
        if (out.file.empty()) continue;
        if (!p.parameterFile.empty() && sameFile(out.file, p.parameterFile)) {
            refuse(format("%s '%s' is the parameter file '%s' itself: writing it would destroy it",
                          out.keyword, out.file.c_str(), p.parameterFile.c_str()));
        }
        if (p.textureFlag != 0 && sameFile(out.file, p.textureFile)) {
            refuse(
                format("%s '%s' and SPHERICAL_TGAMAP '%s' name the same file: writing the image "
                       "would destroy the texture",
                       out.keyword, out.file.c_str(), p.textureFile.c_str()));
        }
    }
    if (!p.pngFile.empty()) {
        const std::string problem = pngFileProblem(p.outputFile, p.pngFile);
        if (!problem.empty()) {
            refuse(format("OUTPUT_PNGFILE '%s' cannot be written for OUTPUT_TGAFILE '%s': %s",
                          p.pngFile.c_str(), p.outputFile.c_str(), problem.c_str()));
        }
    }
    return ok;
}

}  // namespace zantir
