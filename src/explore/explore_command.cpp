/*
 * Runs the explorer from its command line to its exit code. The arguments are read first, then the
 * scene is loaded and tried once against the render limits, and only then is the server built,
 * bound and announced. Serving blocks the calling thread, so a second thread watches the break key
 * and stops the server. The two share the serving flag: it tells the watcher when serve() has
 * returned and its own loop may end.
 */
#include "explore/explore_command.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "job/scene_loader.h"
#include "scene/scene_params.h"

#if ZANTIR_HAVE_HTTPLIB

#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "explore/explore_server.h"
#include "platform/break_key.h"
#endif

namespace zantir {

namespace {

constexpr const char* kUsage =
    "Usage: zantir explore [scene.par] [--port N] [--host ADDR] [--max-rays N]\n";

// Accepts text only if all of it is a number within low to high; "80x", an empty string and an
// overflow fail, and value then keeps what it held. errno is cleared first because strtoll sets it
// on overflow but does not reset it on success. The callers are compiled only with the HTTP
// library, hence maybe_unused.
[[maybe_unused]] bool readNumber(const char* text, long long low, long long high,
                                 long long& value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

[[maybe_unused]] bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// Why an address could not be listened on, in the words of what to do about it.
[[maybe_unused]] std::string listenFailure(const std::string& host, int error) {
    // The name is looked up before the error number is considered, so a host that does not resolve
    // is reported as such whatever errno the bind left.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return "no address of that name was found";
    }
    freeaddrinfo(found);
    switch (error) {
        case EADDRINUSE:
            return "the address is in use (another program listens there; --port 0 takes a free "
                   "port)";
        case EACCES:
            return "permission denied (ports below 1024 need privileges; --port 0 takes a free "
                   "port)";
        case EADDRNOTAVAIL:
            return "this machine has no such address";
        default:
            // An error of 0 means no system error was recorded, and strerror would then describe a
            // success.
            return error != 0 ? std::strerror(error) : "the system refused it";
    }
}

}  // namespace

// The text has the form of a parameter file and ends with END. Pixel size and real size keep the
// same ratio, so pixels are square: 3.2 / 960 and 1.8 / 540 are both about 0.00333. Changing one
// pair without the other stretches the image.
const char* defaultExploreScene() {
    return "OUTPUT_TGAFILE explore.tga\n"
           "XWIDTH_PIXELS 960\n"
           "YWIDTH_PIXELS 540\n"
           "CENTER_POSITION 0 0 0\n"
           "XWIDTH_REAL 3.2\n"
           "YWIDTH_REAL 1.8\n"
           "QUAT_CONSTANT -0.2 0.8 0 0\n"
           "MAX_ITERATIONS 14\n"
           "NEAR_SURFACE 0.01\n"
           "NEAR_QUALITY 1\n"
           "COLOR_AMBIENT 0.16 0.1 0.16\n"
           "COLOR_DIFFUSE 0.85 0.68 0.32\n"
           "BACKGROUND_TOP 0.05 0.07 0.2\n"
           "BACKGROUND_BOTTOM 0.55 0.6 0.8\n"
           "LIGHT_DIRECTION 0.6 -0.8 -1\n"
           "YAW_ANGLE 30\n"
           "PITCH_ANGLE 20\n"
           "END\n";
}

int runExplore(int argc, const char* const* argv, Platform& platform) {
    Console& console = platform.console;
#if !ZANTIR_HAVE_HTTPLIB
    (void)argc;
    (void)argv;
    console.print("zantir was built without the explorer (cpp-httplib was not found).\n");
    return 2;
#else
    const char* sceneFile = nullptr;
    std::string host = "127.0.0.1";
    long long port = 8080;
    // Stays -1 when the option is absent, which leaves the default budget of the settings in
    // force; a given value is at least 1.
    long long maxRays = -1;
    for (int i = 1; i < argc; ++i) {
        // An option as the last word has no value, matches none of the option branches and ends in
        // the usage text, as does a second scene file.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && hasValue) {
            if (!readNumber(argv[++i], 0, 65535, port)) {
                console.print(format("Bad port '%s': 0 to 65535\n", argv[i]));
                return 1;
            }
        } else if (std::strcmp(argv[i], "--host") == 0 && hasValue) {
            host = argv[++i];
        } else if (std::strcmp(argv[i], "--max-rays") == 0 && hasValue) {
            if (!readNumber(argv[++i], 1, 1LL << 40, maxRays)) {
                console.print(format("Bad ray budget '%s'\n", argv[i]));
                return 1;
            }
        } else if (argv[i][0] != '-' && sceneFile == nullptr) {
            sceneFile = argv[i];
        } else {
            console.print(kUsage);
            return 1;
        }
    }

    SceneParams start;
    if (sceneFile == nullptr) {
        loadSceneText(defaultExploreScene(), start);
    } else {
        const LoadError error = loadScene(sceneFile, start);
        if (error.kind == LoadError::Kind::cannotOpen) {
            console.print(format("Cannot open parameter file '%s'\n", sceneFile));
            return 1;
        }
        if (error) {
            console.print(format("Error in parameter file '%s' at line %d: %s\n", sceneFile,
                                 error.entry, error.text.c_str()));
            return 1;
        }
    }

    ExploreSettings settings;
    settings.host = host;
    settings.port = static_cast<int>(port);
    if (maxRays > 0) settings.limits.maxRays = maxRays;
    // Every render would be refused with the same words: say them once, now.
    SceneQuery check;
    std::string refusal;
    if (!readSceneQuery({}, start, settings.limits, check, refusal)) {
        console.print(format("Cannot explore '%s': %s\n",
                             sceneFile != nullptr ? sceneFile : "(built in)", refusal.c_str()));
        return 1;
    }
    // Its renders and connections have threads of their own: without them there is no explorer.
    auto noThreads = [&console](const std::system_error& error) {
        console.print(format("Cannot serve the explorer: no thread could be started (%s)\n",
                             error.code().message().c_str()));
        return 1;
    };
    // Held in an optional so that construction can sit inside the try block while the server lives
    // on after it.
    std::optional<ExploreServer> started;
    try {
        started.emplace(start, settings);
    } catch (const std::system_error& error) {
        return noThreads(error);
    }
    ExploreServer& server = *started;
    if (!server.problem().empty()) {
        console.print(format("Cannot serve the explorer: %s\n", server.problem().c_str()));
        return 1;
    }
    if (!server.bind()) {
        console.print(format("Cannot listen on %s port %lld: %s\n", host.c_str(), port,
                             listenFailure(host, server.bindError()).c_str()));
        return 1;
    }
    // Comes after bind because the port is known only then: with --port 0 the system chooses one,
    // and both messages have to show that one.
    if (!isLoopback(host)) {
        console.note(
            format("Warning: listening on %s: anyone who can reach port %d can use "
                   "this machine's processors.\n",
                   host.c_str(), server.port()));
    }
    const bool bracket = host.find(':') != std::string::npos;
    console.print(format("Explorer at http://%s%s%s:%d/ (Ctrl-C stops it)\n", bracket ? "[" : "",
                         host.c_str(), bracket ? "]" : "", server.port()));
    std::atomic<bool> serving{true};
    // The break key only raises a flag; it is turned into a stop here. A stop that comes
    // before the server has begun to listen does nothing there (a signal just after the
    // address was printed left the explorer running), so it is repeated until serve() returns.
    std::thread breakWatch;
    // Started before serve(), which does not return until the server ends; from then on this
    // thread is the one that can act on the break key.
    try {
        breakWatch = std::thread([&] {
            const auto pause = std::chrono::milliseconds(50);
            while (serving.load() && !breakRequested()) std::this_thread::sleep_for(pause);
            server.stop();
            while (serving.load()) {
                std::this_thread::sleep_for(pause);
                server.stop();
            }
        });
    } catch (const std::system_error& error) {
        return noThreads(error);
    }
    const bool served = server.serve();
    // Cleared before the join: the watcher leaves its loops only when it sees this, so the other
    // order would wait for ever if serve() failed without a break.
    serving.store(false);
    breakWatch.join();
    console.print("Explorer stopped.\n");
    // After a break the exit code is 0 whatever serve() reported; without one, a failed serve
    // gives 1.
    return served || breakRequested() ? 0 : 1;
#endif
}

}  // namespace zantir
