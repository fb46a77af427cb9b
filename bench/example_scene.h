#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/file_handle.h"
#include "scene/parameter_reader.h"
#include "scene/scene_params.h"

namespace zantir {

// The example files name their textures relative to the top of the tree.
inline void goToSourceTree() {
    std::filesystem::current_path(ZANTIR_SOURCE_DIR);
}

// An example of the tree at the benchmark's size, its window widened to the new aspect.
inline SceneParams exampleScene(const char* name, const std::filesystem::path& output, int width,
                                int height) {
    SceneParams p;
    applyDefaults(p);
    std::string path = std::string("examples/") + name + ".par";
    FileHandle file = FileHandle::open(path, "r");
    if (!file || readParameterFile(file.get(), p) != 0 || p.viewFlags != 2) {
        std::fprintf(stderr, "cannot use %s\n", path.c_str());
        std::exit(1);
    }
    p.outputFile = (output / (std::string(name) + ".tga")).string();
    p.pngFile.clear();
    p.realWidth = p.realHeight * width / height;
    p.width = static_cast<std::int16_t>(width);
    p.height = static_cast<std::int16_t>(height);
    return p;
}

}  // namespace zantir
