// The explorer's server module, libzantir_http.so: cpp-httplib's server with the guards of its
// connections (guarded_server, deadline_stream, connection_pool), answering every request
// through the program's handler. Built apart from the layer of src/explore/ and loaded by
// http_server.cpp for `zantir explore`.

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "explore/connection_limits.h"
#include "explore/guarded_server.h"
#include "explore/http_module.h"

struct zantir::HttpModuleServer {
    explicit HttpModuleServer(const ConnectionLimits& limits) : server(limits) {}

    GuardedServer server;
    HttpModuleHandler handler = nullptr;
    void* context = nullptr;
};

struct zantir::HttpModuleAnswer {
    httplib::Response* response;
    bool failed = false;  // a part could not be copied: the answer is an error
};

namespace {

using namespace zantir;

HttpModuleText textOf(const std::string& text) {
    return {text.data(), text.size()};
}

// Hands the request to the program; true when it answered.
bool ask(HttpModuleServer& s, const httplib::Request& request, httplib::Response& response,
         bool beforeBody) {
    std::vector<HttpModuleParam> params;
    params.reserve(request.params.size());
    for (const auto& [name, value] : request.params) {
        params.push_back({textOf(name), textOf(value)});
    }
    const std::string host = request.get_header_value("Host");
    const HttpModuleRequest asked = {
        beforeBody ? 1 : 0,   request.method.c_str(),
        textOf(request.path), request.target.size(),
        params.data(),        params.size(),
        textOf(request.body), static_cast<int>(request.get_header_value_count("Host")),
        textOf(host),         GuardedServer::currentConnection()};
    HttpModuleAnswer answer{&response};
    const bool answered = s.handler(s.context, &asked, &answer) != 0;
    if (answer.failed) {
        response = httplib::Response();
        response.status = 500;
        return true;
    }
    return answered;
}

HttpModuleServer* create(const HttpModuleSettings* settings, HttpModuleHandler handler,
                         void* context) {
    try {
        ConnectionLimits limits;
        limits.threads = settings->threads;
        limits.arrival = std::chrono::milliseconds(settings->arrivalMilliseconds);
        limits.answer = std::chrono::milliseconds(settings->answerMilliseconds);
        limits.idle = std::chrono::milliseconds(settings->idleMilliseconds);
        limits.requestsPerConnection = settings->requestsPerConnection;
        auto made = std::make_unique<HttpModuleServer>(limits);
        made->handler = handler;
        made->context = context;
        HttpModuleServer& s = *made;
        httplib::Server& server = s.server;
        // The library's default also shares the port with any other process that asks for it.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_payload_max_length(settings->maxBody);
        // The program looks at every request before its body is read (its length, its host),
        // then answers the GET and POST requests whole; others find nothing (404).
        server.set_pre_routing_handler([&s](const httplib::Request& request,
                                            httplib::Response& response) {
            return ask(s, request, response, true) ? httplib::Server::HandlerResponse::Handled
                                                   : httplib::Server::HandlerResponse::Unhandled;
        });
        const auto whole = [&s](const httplib::Request& request, httplib::Response& response) {
            ask(s, request, response, false);
        };
        server.Get(".*", whole);
        server.Post(".*", whole);
        return made.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

void destroy(HttpModuleServer* server) {
    delete server;
}

int bind(HttpModuleServer* s, const char* host, int port, int* error) {
    errno = 0;
    int bound = -1;
    if (port == 0) {
        bound = s->server.bind_to_any_port(host);
    } else if (s->server.bind_to_port(host, port)) {
        bound = port;
    }
    *error = bound > 0 ? 0 : errno;
    return bound > 0 ? bound : -1;
}

int serve(HttpModuleServer* s) {
    try {
        return s->server.listen_after_bind() ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void halt(HttpModuleServer* s) {
    s->server.halt();
}

void setStatus(HttpModuleAnswer* answer, int status) {
    answer->response->status = status;
}

void setHeader(HttpModuleAnswer* answer, const char* name, const char* value) {
    try {
        answer->response->set_header(name, value);
    } catch (const std::exception&) {
        answer->failed = true;
    }
}

void setContent(HttpModuleAnswer* answer, const char* data, std::size_t size,
                const char* contentType) {
    try {
        answer->response->set_content(data, size, contentType);
    } catch (const std::exception&) {
        answer->failed = true;
    }
}

const HttpModule kModule = {
    {kModuleMagic, kHttpModuleInterface, sizeof(HttpModule), ZANTIR_VERSION},
    create,
    destroy,
    bind,
    serve,
    halt,
    setStatus,
    setHeader,
    setContent,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* zantirHttpModule() {
    return &kModule;
}
