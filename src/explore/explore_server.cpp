#include "explore/explore_server.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "animate/keyframe_path.h"
#include "explore/connection_watch.h"
#include "explore/download_name.h"
#include "explore/embedded_files.h"
#include "explore/explore_page.h"
#include "explore/http_server.h"
#include "explore/keyword_json.h"
#include "explore/preview_render.h"
#include "explore/render_slots.h"
#include "explore/render_thread.h"
#include "explore/shape_bounds.h"
#include "explore/short_number.h"
#include "image/png_writer.h"
#include "platform/console.h"
#include "scene/parameter_reader.h"
#include "scene/parameter_writer.h"

namespace zantir {

namespace {

// Longer targets are refused before they are looked at; the page's queries need about 1 KiB.
constexpr std::size_t kMaxTarget = 4096;
// An opened parameter file; the bundled ones are below 2 KiB.
constexpr std::size_t kMaxFile = 65536;

bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

void refuse(HttpResponse& response, int status, const std::string& message) {
    response.status = status;
    response.setHeader("Cache-Control", "no-store");
    response.setContent(message + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct ExploreServer::State {
    SceneParams start;
    ExploreSettings settings;
    RenderSlots slots;
    std::vector<std::unique_ptr<RenderThread>> threads;  // one per slot
    HttpServer server;  // the last member: its threads end before the others go
    int boundPort = -1;

    State(const SceneParams& start, const ExploreSettings& settings)
        : start(start),
          settings(settings),
          slots(settings.renderSlots),
          server(
              settings.connections, kMaxFile,
              [this](const HttpRequest& request, HttpResponse& response) {
                  return early(request, response);
              },
              [this](const HttpRequest& request, HttpResponse& response) {
                  answer(request, response);
              }) {
        for (int i = 0; i < settings.renderSlots; ++i) {
            threads.push_back(std::make_unique<RenderThread>());
        }
    }

    // Every request, before its body is read: true when it is refused here.
    bool early(const HttpRequest& request, HttpResponse& response) const {
        if (request.targetSize > kMaxTarget) {
            refuse(response, 400, format("the request is longer than %zu bytes", kMaxTarget));
            return true;
        }
        // Two names, two readings: which one a check takes is which one it lets through.
        if (request.hostCount > 1) {
            refuse(response, 400, "a request names its host once");
            return true;
        }
        if (!hostAllowed(request.host)) {
            refuse(response, 403, "this server answers only to its own address");
            return true;
        }
        return false;
    }

    // The GET (or HEAD) and POST requests, whole, by their path.
    void answer(const HttpRequest& request, HttpResponse& response) {
        const std::string& path = request.path;
        if (request.method == "POST") {
            if (path == "/open.json") return sceneTable(request.body, response);
            if (path == "/frame.png") return renderFrame(request, response);
            return refuse(response, 404, "no such file");
        }
        if (path == "/keywords.json") {
            response.setHeader("Cache-Control", "no-store");
            return response.setContent(keywordJson(start, settings.limits), "application/json");
        }
        if (path == "/examples.json") {
            std::string json = "[";
            for (const EmbeddedFile& file : exampleFiles()) {
                if (json.size() > 1) json += ',';
                json += jsonString(file.path);
            }
            return response.setContent(json + "]\n", "application/json");
        }
        if (path == "/example.json") {
            const std::string name = request.param("name");
            for (const EmbeddedFile& file : exampleFiles()) {
                if (file.path == name) return sceneTable(std::string(file.bytes), response);
            }
            return refuse(response, 404, "no such example");
        }
        if (path == "/render.png") return render(request, response);
        if (path == "/render.exr") return renderExr(request, response);
        if (path == "/bounds.json") return bounds(request, response);
        if (path == "/scene.par") return parameterFile(request, response);
        // The page's own files, by name; no path of a request reaches the file system.
        const std::optional<PageFile> file = pageFileAt(path);
        if (!file) return refuse(response, 404, "no such file");
        // The page runs only its own script and reaches only this server.
        response.setHeader("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' blob: data:; "
                           "connect-src 'self' blob:");
        response.setContent(std::string(file->bytes), std::string(file->contentType));
    }

    // On the loopback address only pages of this machine's own names may ask: a page elsewhere
    // whose name was made to point here (DNS rebinding) gets nothing.
    bool hostAllowed(const std::string& host) const {
        if (!isLoopback(settings.host) || host.empty()) return true;
        std::string name = host;
        if (name.starts_with('[')) {
            name = name.substr(0, name.find(']') + 1);
        } else {
            name = name.substr(0, name.find(':'));
        }
        return isLoopback(name) || name == "[::1]";
    }

    bool readQuery(const HttpRequest& request, HttpResponse& response, SceneQuery& query) {
        std::string message;
        if (readSceneQuery(request.params, start, settings.limits, query, message)) return true;
        refuse(response, 400, message);
        return false;
    }

    void render(const HttpRequest& request, HttpResponse& response) {
        SceneQuery query;
        if (!readQuery(request, response, query)) return;
        renderScene(request, query, response);
    }

    // The EXR the command line writes for the scene, passes and all, as a download: it is made
    // of the whole image, so a preview's step has none.
    void renderExr(const HttpRequest& request, HttpResponse& response) {
        SceneQuery query;
        if (!readQuery(request, response, query)) return;
        if (query.step != 1) {
            refuse(response, 400, "step: an EXR is made of the whole image only (step 1)");
            return;
        }
        renderScene(request, query, response, WholeFile::exr);
    }

    // Frame `frame` of `frames` through the keys of the body (parameter texts, each ending in
    // END) as `zantir animate` makes it, at the query's size and step: the page's preview.
    void renderFrame(const HttpRequest& request, HttpResponse& response) {
        std::vector<SceneParams> keys;
        std::string text;
        std::size_t at = 0;
        while (at < request.body.size() && keys.size() < 64) {
            std::size_t end = request.body.find('\n', at);
            if (end == std::string::npos) end = request.body.size();
            const std::string line = request.body.substr(at, end - at);
            text += line + "\n";
            at = end + 1;
            if (line != "END") continue;
            SceneParams key;
            applyDefaults(key);
            ReadFailure failure;
            if (parseParameterText(text, key, &failure) != 0) {
                refuse(response, 400,
                       format("key %zu: ", keys.size() + 1) + describeFailure(failure));
                return;
            }
            key.textureFlag = 0;
            key.textureFile.clear();
            if (!keys.empty()) {
                const std::string mismatch = mismatchOf(key, keys.front());
                if (!mismatch.empty()) {
                    refuse(response, 400, format("key %zu: ", keys.size() + 1) + mismatch);
                    return;
                }
            }
            keys.push_back(key);
            text.clear();
        }
        int frame = 0;
        int frames = 0;
        const auto whole = [&](const char* name, int& value, int low, int high) {
            const std::string v = request.param(name);
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < low || n > high) return false;
            value = static_cast<int>(n);
            return true;
        };
        if (keys.size() < 2 || !whole("frames", frames, 2, 10000) ||
            !whole("frame", frame, 0, frames - 1)) {
            refuse(response, 400, "two keys or more, frames=N (2 to 10000) and frame=0 to N-1");
            return;
        }
        const SceneParams scene = KeyframePath(keys, {}).frame(frame, frames);
        QueryPairs pairs;
        for (const char* name : {"width", "height", "step", "client"}) {
            if (request.hasParam(name)) pairs.emplace_back(name, request.param(name));
        }
        SceneQuery query;
        std::string message;
        if (!readSceneQuery(pairs, scene, settings.limits, query, message)) {
            refuse(response, 400, message);
            return;
        }
        renderScene(request, query, response);
    }

    // A render slot for the query's client, or the refusal in the response.
    std::unique_ptr<RenderSlots::Ticket> slotFor(const SceneQuery& query, HttpResponse& response) {
        bool stopped = false;
        auto ticket = slots.acquire(query.client,
                                    std::chrono::milliseconds(settings.waitMilliseconds), stopped);
        if (!ticket && stopped) refuse(response, 409, "stopped: a newer request took its place");
        if (!ticket && !stopped) refuse(response, 503, "busy: no render slot came free in time");
        return ticket;
    }

    // Where the scene's shape is seen, for the page's auto-frame: the window round it in
    // view-plane units, or found=false when no ray meets it.
    void bounds(const HttpRequest& request, HttpResponse& response) {
        SceneQuery query;
        if (!readQuery(request, response, query)) return;
        auto ticket = slotFor(query, response);
        if (!ticket) return;
        ConnectionWatch watch(request.connection, ticket->stopFlag());
        ViewWindow window;
        std::string message;
        BoundsResult result = BoundsResult::refused;
        threads[ticket->slot()]->run([&] {
            result = shapeBounds(query.params, StopRequest(ticket->stopFlag()), window, message);
        });
        if (result == BoundsResult::refused) {
            refuse(response, 400, message);
            return;
        }
        if (result == BoundsResult::stopped) {
            refuse(response, 409, "stopped: a newer request took its place, or the server stops");
            return;
        }
        std::string json = result == BoundsResult::empty ? "{\"found\":false" : "{\"found\":true";
        if (result == BoundsResult::found) {
            json += ",\"left\":" + shortNumber(window.left) +
                    ",\"right\":" + shortNumber(window.right) +
                    ",\"top\":" + shortNumber(window.top) +
                    ",\"bottom\":" + shortNumber(window.bottom);
        }
        response.setHeader("Cache-Control", "no-store");
        response.setContent(json + "}\n", "application/json");
    }

    void renderScene(const HttpRequest& request, const SceneQuery& query, HttpResponse& response,
                     std::optional<WholeFile> whole = std::nullopt) {
        auto ticket = slotFor(query, response);
        if (!ticket) return;
        ConnectionWatch watch(request.connection, ticket->stopFlag());
        const auto begin = std::chrono::steady_clock::now();
        PreviewImage image;
        std::string message;
        std::string bytes;
        PreviewResult result = PreviewResult::refused;
        // The whole image with 16 bits a channel is the command line's PNG: made as it is made.
        if (!whole && query.step == 1 && query.params.pngBits == 16) whole = WholeFile::png;
        threads[ticket->slot()]->run([&] {
            const StopRequest stop(ticket->stopFlag());
            result = whole ? renderWholeFile(query.params, *whole, stop, bytes, message)
                           : renderPreview(query.params, query.step, stop, image, message);
        });
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
        if (result == PreviewResult::refused) {
            refuse(response, 400, message);
            return;
        }
        if (result == PreviewResult::stopped) {
            refuse(response, 409, "stopped: a newer request took its place, or the server stops");
            return;
        }
        if (whole) {
            image.width = query.params.width;
            image.height = query.params.height;
        } else if (!encodePng(image.lines, image.width, image.height, bytes)) {
            refuse(response, 500, "the image could not be encoded");
            return;
        }
        const bool exr = whole == WholeFile::exr;
        response.setHeader("Cache-Control", "no-store");
        response.setHeader("X-Render-Milliseconds", format("%.1f", milliseconds));
        response.setHeader("X-Image-Size", format("%dx%d", image.width, image.height));
        if (query.serial > 0) {
            response.setHeader("Content-Disposition", "attachment; filename=\"" +
                                                          downloadName(query.params, query.serial) +
                                                          (exr ? ".exr\"" : ".png\""));
        }
        response.setContent(std::move(bytes), exr ? "image/x-exr" : "image/png");
    }

    // A scene of the page's own, read from its parameter text as the command line reads a file:
    // its keyword table, or the reader's refusal.
    void sceneTable(const std::string& text, HttpResponse& response) {
        SceneParams params;
        applyDefaults(params);
        ReadFailure failure;
        if (parseParameterText(text, params, &failure) != 0) {
            refuse(response, 400, describeFailure(failure));
            return;
        }
        if (params.textureFlag != 0) {
            params.textureFlag = 0;
            params.textureFile.clear();
        }
        SceneQuery check;
        std::string message;
        if (!readSceneQuery({}, params, settings.limits, check, message)) {
            refuse(response, 400, message);
            return;
        }
        response.setHeader("Cache-Control", "no-store");
        response.setContent(keywordJson(params, settings.limits), "application/json");
    }

    void parameterFile(const HttpRequest& request, HttpResponse& response) {
        SceneQuery query;
        if (!readQuery(request, response, query)) return;
        // The output names are the explorer's own: a link on any page could otherwise hand out a
        // file that, rendered, writes wherever its query said.
        const std::string name = downloadName(query.params, query.serial);
        const std::optional<std::string> text = parameterText(withOwnOutputs(query.params, name));
        if (!text) {
            refuse(response, 400, "no parameter file describes this scene");
            return;
        }
        response.setHeader("Cache-Control", "no-store");
        response.setHeader("Content-Disposition", "attachment; filename=\"" + name + ".par\"");
        response.setContent(*text, "text/plain; charset=utf-8");
    }
};

ExploreServer::ExploreServer(const SceneParams& start, const ExploreSettings& settings)
    : state(std::make_unique<State>(start, settings)) {}

ExploreServer::~ExploreServer() {
    stop();
}

bool ExploreServer::bind() {
    state->boundPort = state->server.bind(state->settings.host, state->settings.port, bindErrno);
    return state->boundPort > 0;
}

const std::string& ExploreServer::problem() const {
    return state->server.problem();
}

int ExploreServer::port() const {
    return state->boundPort;
}

bool ExploreServer::serve() {
    return state->server.serve();
}

void ExploreServer::stop() {
    state->slots.shut();
    state->server.halt();
}

int ExploreServer::activeRenders() const {
    return state->slots.active();
}

}  // namespace zantir
