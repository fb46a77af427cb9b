#pragma once

#include <memory>
#include <string>

#include "explore/connection_limits.h"
#include "explore/scene_query.h"
#include "scene/scene_params.h"

namespace zantir {

struct ExploreSettings {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: any free port
    QueryLimits limits;
    int renderSlots = 2;           // renders at once
    int waitMilliseconds = 30000;  // for a free slot, before the request is refused
    ConnectionLimits connections;
};

// The explorer's HTTP server: the page, the keyword table, renders and parameter files of the
// starting scene with a query's changes. Never reads or writes a file named by a request. The
// HTTP itself is the server module's (explore/http_server.h).
class ExploreServer {
  public:
    ExploreServer(const SceneParams& start, const ExploreSettings& settings);
    ~ExploreServer();
    ExploreServer(const ExploreServer&) = delete;
    ExploreServer& operator=(const ExploreServer&) = delete;

    // Why there is no server: its module (libzantir_http.so) could not be loaded; empty when
    // there is one.
    const std::string& problem() const;
    // Binds the address; false when it cannot (bindError() is then the system's reason, or 0
    // when the name was not found or there is no server). port() is then the bound port.
    bool bind();
    int bindError() const { return bindErrno; }
    int port() const;
    // Serves until stop(); returns false if serving failed.
    bool serve();
    // Stops the renders in progress and the server; safe from any thread.
    void stop();
    // The renders in progress (not those waiting for a slot).
    int activeRenders() const;

  private:
    struct State;
    std::unique_ptr<State> state;
    int bindErrno = 0;
};

}  // namespace zantir
