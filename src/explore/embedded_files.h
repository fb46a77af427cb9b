#pragma once

#include <span>
#include <string_view>

namespace zantir {

// A file of the source tree built into the program (the explorer's page: src/explore/page/).
struct EmbeddedFile {
    std::string_view path;  // below its folder, such as "page.js"
    std::string_view bytes;
};

// The files, generated at build time from the files themselves: the explorer's page
// (src/explore/page/) and the bundled examples' parameter files (examples/*.par).
std::span<const EmbeddedFile> pageFiles();
std::span<const EmbeddedFile> exampleFiles();

}  // namespace zantir
