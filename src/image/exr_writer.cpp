/*
 * Writes rendered pixels as an EXR file through a module loaded at run time. writeExr first asks
 * exrProblem whether the module is usable, then describes the pixel array to it as a base address,
 * a stride and byte offsets, has it write a temporary file and renames the result. The loaded
 * module is shared by all three functions, and whichever is called first loads it. Without OpenEXR
 * in the build, a fixed reason takes its place and every write is refused.
 */
#include "image/exr_writer.h"

#include <cstddef>
#include <cstdio>

#include "image/exr_module.h"

namespace zantir {

namespace {

#if ZANTIR_HAVE_OPENEXR
// OpenEXR's part of the writer, loaded on the first use.
const LoadedModule& exrModule() {
    // Initialised once, even if threads arrive together, and kept until the program ends: a failed
    // load is remembered too, not tried again. The module puts the same interface number and
    // structure size in its own header.
    static const LoadedModule module = loadProgramModule(
        {"libzantir_exr.so", "zantirExrModule", kExrModuleInterface, sizeof(ExrModule)});
    return module;
}
#endif

}  // namespace

std::string exrProblem() {
#if ZANTIR_HAVE_OPENEXR
    return exrModule().problem;
#else
    return "this build has no OpenEXR (libopenexr-dev)";
#endif
}

bool exrAvailable() {
    return exrProblem().empty();
}

bool writeExr(const std::string& fileName, int width, int height,
              const std::vector<ExrPixel>& pixels, int colourBits, Console& console) {
    const std::string why = exrProblem();
    if (!why.empty()) {
        console.note(
            format("\nProblem writing exrfile to disk: %s (%s)", fileName.c_str(), why.c_str()));
        return false;
    }
#if ZANTIR_HAVE_OPENEXR
    // Reached only with an empty exrProblem(), so the description is there to be read as an
    // ExrModule.
    const auto& module = *static_cast<const ExrModule*>(exrModule().description);
    ExrModuleImage image;
    image.width = width;
    image.height = height;
    image.records = reinterpret_cast<const unsigned char*>(pixels.data());
    image.stride = sizeof(ExrPixel);
    // Two offsets add up because the channel lies in a Color inside the pixel. The module knows
    // neither type, so a field may move within them without a change there.
    image.colour[0] = offsetof(ExrPixel, colour) + offsetof(Color, r);
    image.colour[1] = offsetof(ExrPixel, colour) + offsetof(Color, g);
    image.colour[2] = offsetof(ExrPixel, colour) + offsetof(Color, b);
    image.depth = offsetof(ExrPixel, depth);
    image.normalX = offsetof(ExrPixel, normalX);
    image.normalY = offsetof(ExrPixel, normalY);
    image.normalZ = offsetof(ExrPixel, normalZ);
    image.orbit = offsetof(ExrPixel, orbit);
    image.colourBits = colourBits;
    // Written under a temporary name beside the file: a failure never leaves half a file
    // under the name.
    const std::string part = fileName + ".part";
    char problem[512] = {};
    if (module.write(part.c_str(), &image, problem, sizeof problem) != 0) {
        std::remove(part.c_str());
        console.note(
            format("\nProblem writing exrfile to disk: %s (%s)", fileName.c_str(), problem));
        return false;
    }
    if (std::rename(part.c_str(), fileName.c_str()) != 0) {
        std::remove(part.c_str());
        console.note(format("\nProblem writing exrfile to disk: %s (cannot rename %s)",
                            fileName.c_str(), part.c_str()));
        return false;
    }
    return true;
#else
    (void)width, (void)height, (void)pixels, (void)colourBits;
    return false;
#endif
}

}  // namespace zantir
