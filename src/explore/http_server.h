#pragma once

#include <functional>
#include <memory>
#include <string>

#include "explore/connection_limits.h"
#include "explore/http_exchange.h"

namespace zantir {

struct HttpModule;
struct HttpModuleServer;
struct HttpModuleRequest;
struct HttpModuleAnswer;

// The explorer's HTTP server, run by the server module (libzantir_http.so, loaded on first
// use): a render never loads the HTTP library. Each request is handed to `early` before its
// body is read, which answers it (true) or lets it go on, and then, for GET, HEAD and POST, to
// `answer` whole; both run on the server's threads and must not throw.
class HttpServer {
  public:
    using Early = std::function<bool(const HttpRequest&, HttpResponse&)>;
    using Answer = std::function<void(const HttpRequest&, HttpResponse&)>;

    HttpServer(const ConnectionLimits& limits, std::size_t maxBody, Early early, Answer answer);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Why there is no server (the module could not be loaded, or made none); empty when
    // there is one.
    const std::string& problem() const { return why; }
    // The port bound (port 0: any free one), or -1 with the system's reason in `error` (0 when
    // there was none, or no server).
    int bind(const std::string& host, int port, int& error);
    // Serves until halt(); false when serving failed.
    bool serve();
    // Ends every connection and the serving; safe from any thread and to repeat.
    void halt();

  private:
    static int handle(void* context, const HttpModuleRequest* request, HttpModuleAnswer* answer);

    // The module's server goes back to the module.
    struct Destroy {
        const HttpModule* module;
        void operator()(HttpModuleServer* server) const;
    };

    Early early;
    Answer answer;
    const HttpModule* module = nullptr;
    std::unique_ptr<HttpModuleServer, Destroy> server;
    std::string why;
};

// Why the server module cannot be loaded, or empty when it can (it is then loaded).
const std::string& httpModuleProblem();

}  // namespace zantir
