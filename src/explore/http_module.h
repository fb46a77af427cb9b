#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/program_module.h"

// The interface of the explorer's server module (libzantir_http.so), the HTTP server with its
// connections' guards, built with cpp-httplib: the program loads it only for `zantir explore`,
// so that no render loads the HTTP library nor what it needs (OpenSSL, Brotli). Plain data and
// C functions only: the module is built with cpp-httplib and this header alone, and what the
// server answers is the program's, asked request by request.

namespace zantir {

inline constexpr std::uint32_t kHttpModuleInterface = 1;

struct HttpModuleServer;  // the module's server
struct HttpModuleAnswer;  // the module's answer to one request

// A text within the request; not ended by a zero.
struct HttpModuleText {
    const char* data;
    std::size_t size;
};

struct HttpModuleParam {
    HttpModuleText name;
    HttpModuleText value;
};

// One request, valid during the call that hands it over.
struct HttpModuleRequest {
    int beforeBody;                 // 1: asked before the body is read (body is then empty)
    const char* method;             // "GET", "HEAD", "POST", ...; ended by a zero
    HttpModuleText path;            // decoded, without the query
    std::size_t targetSize;         // of the target as it came, path and query
    const HttpModuleParam* params;  // the query's, in the library's order (by name)
    std::size_t paramCount;
    HttpModuleText body;
    int hostCount;        // Host headers
    HttpModuleText host;  // the first one's value
    int connection;       // the socket of the connection, -1 when unknown
};

// The program's answer to a request: 1 when it answered (before the body: the request ends
// there), 0 when, before the body, it lets the request go on. Never throws.
using HttpModuleHandler = int (*)(void* context, const HttpModuleRequest* request,
                                  HttpModuleAnswer* answer);

struct HttpModuleSettings {
    int threads;                // connections served at once
    int arrivalMilliseconds;    // from a request's first byte to its last
    int answerMilliseconds;     // for an answer to be taken, from its first byte
    int idleMilliseconds;       // between two requests of a connection
    int requestsPerConnection;  // then the connection is closed
    std::size_t maxBody;        // bytes of a request's body; more are refused (413)
};

struct HttpModule {
    ModuleHeader header;
    // A server that answers through `handler` (called on the server's threads); null when it
    // cannot be made.
    HttpModuleServer* (*create)(const HttpModuleSettings* settings, HttpModuleHandler handler,
                                void* context);
    void (*destroy)(HttpModuleServer* server);
    // Binds the address (port 0: any free one) and returns the port, or -1 with the system's
    // reason in *error (0 when there was none, as when the name was not found).
    int (*bind)(HttpModuleServer* server, const char* host, int port, int* error);
    // Serves until halt(); 1 when it served to the end, 0 when serving failed.
    int (*serve)(HttpModuleServer* server);
    // Ends every connection and the serving; safe from any thread and to repeat.
    void (*halt)(HttpModuleServer* server);
    // The parts of an answer, each copied by the module.
    void (*setStatus)(HttpModuleAnswer* answer, int status);
    void (*setHeader)(HttpModuleAnswer* answer, const char* name, const char* value);
    void (*setContent)(HttpModuleAnswer* answer, const char* data, std::size_t size,
                       const char* contentType);
};

}  // namespace zantir

// The module's entry: its HttpModule, as every module's entry returns its description.
extern "C" const void* zantirHttpModule();
