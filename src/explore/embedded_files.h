#pragma once

#include <span>
#include <string_view>

namespace zantir {

// A file of the source tree built into the program (the explorer's page: src/explore/page/).
struct EmbeddedFile {
    std::string_view path;  // below its folder, such as "page.js"
    std::string_view bytes;
};

// Every embedded file; generated at build time from the files themselves.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace zantir
