/*
 * Loads the HTTP module once and carries requests and answers between its plain C structs and the
 * program's own types. The constructor either obtains a server from the module or leaves a reason
 * in `why`; bind(), serve() and halt() then go through the module's function table. While serving,
 * the module calls handle() with the HttpServer as context, first before the body and then, if
 * that lets the request go on, with the whole request.
 */
#include "explore/http_server.h"

#include <chrono>
#include <exception>

#include "explore/http_module.h"

namespace zantir {

namespace {

const LoadedModule& loadedHttpModule() {
    // A static local is initialized once even when threads race for it, so later calls get the
    // same result, a reported failure included.
    static const LoadedModule module = loadProgramModule(
        {"libzantir_http.so", "zantirHttpModule", kHttpModuleInterface, sizeof(HttpModule)});
    return module;
}

std::string textOf(const HttpModuleText& text) {
    return std::string(text.data, text.size);
}

int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(duration.count());
}

}  // namespace

const std::string& httpModuleProblem() {
    return loadedHttpModule().problem;
}

bool HttpRequest::hasParam(const std::string& name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return true;
    }
    return false;
}

std::string HttpRequest::param(const std::string& name) const {
    // An absent name and one given without a value both yield an empty text; hasParam() tells them
    // apart. For a=1&a=2 the result is 1.
    for (const auto& [key, value] : params) {
        if (key == name) return value;
    }
    return {};
}

void HttpServer::Destroy::operator()(HttpModuleServer* s) const {
    // unique_ptr calls this only for a non-null server, so the null module of the constructor's
    // first Destroy is never followed.
    module->destroy(s);
}

HttpServer::HttpServer(const ConnectionLimits& limits, std::size_t maxBody, Early early,
                       Answer answer)
    : early(std::move(early)), answer(std::move(answer)), server(nullptr, Destroy{nullptr}) {
    if (!httpModuleProblem().empty()) {
        why = httpModuleProblem();
        return;
    }
    module = static_cast<const HttpModule*>(loadedHttpModule().description);
    // Filled by position: the order must follow HttpModuleSettings, since two swapped ints would
    // still compile.
    const HttpModuleSettings settings = {limits.threads,
                                         milliseconds(limits.arrival),
                                         milliseconds(limits.answer),
                                         milliseconds(limits.idle),
                                         limits.requestsPerConnection,
                                         maxBody};
    // `this` comes back as handle()'s context, so the object must stay at its address while the
    // module's server lives.
    server = std::unique_ptr<HttpModuleServer, Destroy>(
        module->create(&settings, &HttpServer::handle, this), Destroy{module});
    if (!server) why = "the explorer's server could not be made";
}

HttpServer::~HttpServer() {
    // The members go afterwards in reverse order: `server` is destroyed before the `answer` and
    // `early` that it calls.
    halt();
}

int HttpServer::bind(const std::string& host, int port, int& error) {
    error = 0;
    if (!server) return -1;
    return module->bind(server.get(), host.c_str(), port, &error);
}

bool HttpServer::serve() {
    return server && module->serve(server.get()) != 0;
}

void HttpServer::halt() {
    if (server) module->halt(server.get());
}

int HttpServer::handle(void* context, const HttpModuleRequest* asked,
                       HttpModuleAnswer* moduleAnswer) {
    const HttpServer& self = *static_cast<const HttpServer*>(context);
    const HttpModule& module = *self.module;
    try {
        HttpRequest request;
        request.method = asked->method;
        request.path = textOf(asked->path);
        request.targetSize = asked->targetSize;
        request.params.reserve(asked->paramCount);
        for (std::size_t i = 0; i < asked->paramCount; ++i) {
            request.params.emplace_back(textOf(asked->params[i].name),
                                        textOf(asked->params[i].value));
        }
        request.body = textOf(asked->body);
        request.hostCount = asked->hostCount;
        request.host = textOf(asked->host);
        request.connection = asked->connection;
        HttpResponse response;
        if (asked->beforeBody != 0) {
            // With 0 the module goes on to the body, and whatever `early` put into the response is
            // dropped.
            if (!self.early(request, response)) return 0;
        } else {
            self.answer(request, response);
        }
        module.setStatus(moduleAnswer, response.status);
        for (const auto& [name, value] : response.headers) {
            module.setHeader(moduleAnswer, name.c_str(), value.c_str());
        }
        // A content type alone is enough, so an answer with an empty body can still carry its
        // type.
        if (!response.content.empty() || !response.contentType.empty()) {
            module.setContent(moduleAnswer, response.content.data(), response.content.size(),
                              response.contentType.c_str());
        }
    } catch (const std::exception&) {
        // No exception crosses into the module: the request gets an error of the server.
        module.setStatus(moduleAnswer, 500);
    }
    // Also reached after an exception, so a request that failed before its body ends with the 500
    // instead of going on.
    return 1;
}

}  // namespace zantir
