#include "scene/output_files_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "image/deep_lines.h"
#include "image/png_writer.h"
#include "platform/file_handle.h"
#include "scene/keyword_table.h"

namespace zantir {

namespace {

// Whether two output names reach one file: the same existing file, or, before either exists,
// the same path through "." or "..".
bool namesSameFile(const std::string& a, const std::string& b) {
    if (sameFile(a, b)) return true;
    // Made absolute first: a relative name none of whose parts exists would stay as it is.
    const auto place = [](const std::string& name, std::error_code& error) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(linkTarget(name)),
                                                 error);
    };
    std::error_code aError, bError;
    const auto aPath = place(a, aError);
    const auto bPath = place(b, bError);
    return !aError && !bError && aPath == bPath;
}

}  // namespace

bool checkOutputFiles(const SceneParams& params, Console& console,
                      std::span<const std::string> inputs) {
    const std::vector<SceneProblem> problems = outputFileProblems(params, inputs);
    for (const SceneProblem& problem : problems) console.note("\n" + problem.text + "\n");
    return problems.empty();
}

std::vector<SceneProblem> outputFileProblems(const SceneParams& p,
                                             std::span<const std::string> inputs) {
    std::vector<SceneProblem> problems;
    // Named by the output's keyword, at the entry that gave it.
    auto refuse = [&](const std::string& text, std::string_view keyword = "OUTPUT_TGAFILE") {
        SceneProblem problem{std::string(keyword), 0, text};
        const Keyword* k = findKeyword(keyword);
        const std::size_t row = k != nullptr ? keywordIndex(*k) : p.entries.size();
        if (row < p.entries.size()) problem.entry = p.entries[row];
        problems.push_back(std::move(problem));
    };
    struct Output {
        const char* keyword;  // as the message names it
        const std::string& file;
        const char* given;  // the keyword that gives the name
    };
    const bool keepsDeepLines = p.keepsDeepLines();
    const std::string deepFile = keepsDeepLines ? DeepLines::pathFor(p.outputFile) : std::string();
    const std::string deepKeyword = "The 16-bit lines file of OUTPUT_TGAFILE";
    const Output outputs[] = {{"OUTPUT_TGAFILE", p.outputFile, "OUTPUT_TGAFILE"},
                              {"OUTPUT_PNGFILE", p.pngFile, "OUTPUT_PNGFILE"},
                              {"OUTPUT_EXRFILE", p.exrFile, "OUTPUT_EXRFILE"},
                              {deepKeyword.c_str(), deepFile, "OUTPUT_TGAFILE"}};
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
                          out.keyword, out.file.c_str(), p.parameterFile.c_str()),
                   out.given);
        }
        for (const std::string& input : inputs) {
            if (input == p.parameterFile || !sameFile(out.file, input)) continue;
            refuse(format("%s '%s' is the parameter file '%s': writing it would destroy it",
                          out.keyword, out.file.c_str(), input.c_str()),
                   out.given);
        }
        if (p.textureFlag != 0 && sameFile(out.file, p.textureFile)) {
            refuse(format("%s '%s' and SPHERICAL_TGAMAP '%s' name the same file: writing the image "
                          "would destroy the texture",
                          out.keyword, out.file.c_str(), p.textureFile.c_str()),
                   out.given);
        }
    }
    if (!p.pngFile.empty()) {
        const std::string problem = pngFileProblem(p.outputFile, p.pngFile);
        if (!problem.empty()) {
            refuse(format("OUTPUT_PNGFILE '%s' cannot be written for OUTPUT_TGAFILE '%s': %s",
                          p.pngFile.c_str(), p.outputFile.c_str(), problem.c_str()),
                   "OUTPUT_PNGFILE");
        }
    }
    if (!p.exrFile.empty()) {
        // The EXR replaces whatever is at its name once the image is finished: never one of the
        // image's other files, and never a place that is not there.
        std::string problem = pngFileProblem(p.outputFile, p.exrFile);
        if (problem.empty() && !p.pngFile.empty() && namesSameFile(p.exrFile, p.pngFile)) {
            problem = "it is the pngfile " + p.pngFile + " itself";
        }
        if (problem.empty() && keepsDeepLines && namesSameFile(p.exrFile, deepFile)) {
            problem = "it is the 16-bit lines file " + deepFile + " itself";
        }
        if (!problem.empty()) {
            refuse(format("OUTPUT_EXRFILE '%s' cannot be written for OUTPUT_TGAFILE '%s': %s",
                          p.exrFile.c_str(), p.outputFile.c_str(), problem.c_str()),
                   "OUTPUT_EXRFILE");
        }
    }
    return problems;
}

}  // namespace zantir
