#pragma once

#include <optional>
#include <string_view>

namespace zantir {

// A file of the explorer's page (HTML, style, script), needing nothing from the network.
struct PageFile {
    std::string_view bytes;
    std::string_view contentType;
};

// The page's file at the path of a request ("/" is index.html), or none.
std::optional<PageFile> pageFileAt(std::string_view path);

}  // namespace zantir
