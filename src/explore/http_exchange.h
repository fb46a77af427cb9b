#pragma once

#include <string>
#include <utility>
#include <vector>

#include "explore/scene_query.h"

namespace zantir {

// A request to the explorer's server as its handlers read it: plain values, copied out of the
// server module's request.
struct HttpRequest {
    std::string method;          // "GET", "HEAD", "POST", ...
    std::string path;            // decoded, without the query
    std::size_t targetSize = 0;  // of the target as it came, path and query
    QueryPairs params;           // the query's, by name (a name given twice, in its order)
    std::string body;            // empty when asked before the body is read
    int hostCount = 0;           // Host headers
    std::string host;            // the first one's value
    int connection = -1;         // the connection's socket, for watching its close; -1: unknown

    bool hasParam(const std::string& name) const;
    // The first value given to `name`, or empty.
    std::string param(const std::string& name) const;
};

// The answer a handler makes; the server module copies it out.
struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content;
    std::string contentType;

    void setHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
    void setContent(std::string bytes, std::string type) {
        content = std::move(bytes);
        contentType = std::move(type);
    }
};

}  // namespace zantir
