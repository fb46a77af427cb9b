/*
 * Finds the embedded page file for a request path and picks its content type by the extension.
 * Paths are compared whole with the embedded names, so nothing is opened on disk.
 */
#include "explore/explore_page.h"

#include "explore/embedded_files.h"

namespace zantir {

namespace {

std::string_view typeOf(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

std::optional<PageFile> pageFileAt(std::string_view path) {
    if (path == "/") path = "/index.html";
    if (!path.starts_with('/')) return std::nullopt;
    // The embedded names have no leading slash: "/page.js" is looked up as "page.js".
    path.remove_prefix(1);
    for (const EmbeddedFile& file : pageFiles()) {
        if (file.path == path) return PageFile{file.bytes, typeOf(path)};
    }
    return std::nullopt;
}

}  // namespace zantir
