#if ZANTIR_HAVE_HTTPLIB

#include "explore/explore_command.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "support/child_process.h"
#include "support/fake_platform.h"
#include "support/loopback_client.h"
#include "support/temp_dir.h"
#include "support/without_threads.h"

namespace zantir {
namespace {

struct CommandCase {
    std::vector<std::string> args;  // after the program
    int signal;                     // sent once the address is printed; 0: none expected
    int code;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
};

// A socket listening on a free port of the loopback address: a port that is in use.
class Listener {
  public:
    Listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(listen(fd, 1), 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
};

TEST(ExploreCommand, ServesUntilStoppedAndRefusesWrongCommandLines) {
    const std::string scene = std::string(ZANTIR_SOURCE_DIR) + "/examples/julia.par";
    Listener taken;
    const CommandCase cases[] = {
        {{"explore", "--port", "0"}, SIGINT, 0, "Explorer stopped.", ""},
        {{"explore", scene, "--port", "0"}, SIGTERM, 0, "Explorer stopped.", ""},
        {{"explore", "--host", "127.0.0.2", "--port", "0"},
         SIGINT,
         0,
         "http://127.0.0.2:",
         "anyone who can reach port"},
        {{"explore", "/nonexistent/scene.par"}, 0, 1, "Cannot open parameter file", ""},
        {{"explore", "--port", "99999"}, 0, 1, "Bad port", ""},
        {{"explore", std::string(ZANTIR_SOURCE_DIR) + "/tests/explore/no_background.par"},
         0,
         1,
         "BACKGROUND",
         ""},
        {{"explore", "--port"}, 0, 1, "Usage: zantir explore", ""},
        {{"explore", scene, scene}, 0, 1, "Usage: zantir explore", ""},
        {{"explore", "--host", "no.such.host.invalid", "--port", "0"},
         0,
         1,
         "Cannot listen on no.such.host.invalid port 0: no address of that name",
         ""},
        {{"explore", "--port", std::to_string(taken.port)}, 0, 1, "in use", ""},
        {{"explore", "--port", std::to_string(taken.port)}, 0, 1, "--port 0 takes a free port", ""},
    };
    TempDir dir;
    int run = 0;
    for (const CommandCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        std::vector<std::string> all{ZANTIR_BINARY};
        all.insert(all.end(), c.args.begin(), c.args.end());
        const std::string log = dir.path("log" + std::to_string(run++));
        ChildProcess child(all, 2, log);
        if (c.signal != 0) {
            ASSERT_TRUE(child.waitUntil(
                [&] { return readText(log + ".out").find("Ctrl-C stops it") != std::string::npos; },
                60));
            child.signal(c.signal);
        }
        ProcessEnd end = child.wait(60);
        ASSERT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, c.code) << end.describe();
        EXPECT_NE(end.out.find(c.out), std::string::npos) << end.describe();
        EXPECT_NE(end.err.find(c.err), std::string::npos) << end.describe();
    }
}

// The port of the explorer's printed address, or 0.
int printedPort(const std::string& out) {
    const std::size_t at = out.find("127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 10);
}

// Clients that send the start of a request one byte every two seconds, until destroyed.
class Dribblers {
  public:
    Dribblers(int port, int count) {
        for (int i = 0; i < count; ++i) sockets.push_back(connectTo(port));
        thread = std::thread([this] {
            const std::string request = "GET /keywords.json HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            for (std::size_t sent = 0; !done.load(); ++sent) {
                for (int sock : sockets) {
                    send(sock, &request[sent % request.size()], 1, MSG_NOSIGNAL);
                }
                for (int i = 0; i < 20 && !done.load(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    }
    ~Dribblers() {
        done.store(true);
        thread.join();
        for (int sock : sockets) close(sock);
    }
    std::vector<int> sockets;

  private:
    std::atomic<bool> done{false};
    std::thread thread;
};

// A connection from the address, with the source port given (0: any), or -1.
int connectFrom(const char* address, int sourcePort, int port) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_port = htons(static_cast<std::uint16_t>(sourcePort));
    inet_pton(AF_INET, address, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(sock, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

int sourcePortOf(int sock) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Where no thread can be made (ulimit -u) there is no explorer to serve: it says why and ends,
// as any other setup failure does.
TEST(ExploreCommand, WithoutAThreadToBeHadSaysSoAndEnds) {
    TempDir dir;
    EXPECT_EXIT(withoutNewThreads(dir.path(""),
                                  [] {
                                      FakePlatform fake;
                                      Platform platform = fake.platform();
                                      const char* const argv[] = {"explore", "--port", "0"};
                                      const int code = runExplore(3, argv, platform);
                                      const std::string& out = fake.console.out;
                                      return code == 1 && out.find("no thread could be started") !=
                                                              std::string::npos
                                                 ? std::string()
                                                 : format("ended with %d: %s", code, out.c_str());
                                  }),
                ::testing::ExitedWithCode(0), "");
}

// Two clients on two addresses with the same port: one leaving stops only its own render (the
// connection was matched by ports alone, and the other's render stopped with it).
TEST(ExploreCommand, AClientThatLeavesStopsOnlyItsOwnRender) {
    TempDir dir;
    const std::string log = dir.path("ports");
    ChildProcess child({ZANTIR_BINARY, "explore", "--port", "0", "--max-rays", "1099511627776"}, 0,
                       log);
    ASSERT_TRUE(child.waitUntil([&] { return printedPort(readText(log + ".out")) > 0; }, 60));
    const int port = printedPort(readText(log + ".out"));
    int leaving = connectFrom("127.0.0.1", 0, port);
    ASSERT_GE(leaving, 0);
    int staying = connectFrom("127.0.0.2", sourcePortOf(leaving), port);
    ASSERT_GE(staying, 0);
    ASSERT_EQ(sourcePortOf(staying), sourcePortOf(leaving));
    const std::string slow =
        "GET /render.png?width=4000&height=3000&MAX_ITERATIONS=2000&NEAR_SURFACE=0.00001 "
        "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Long enough to be rendering still when the other leaves, short enough to finish.
    const std::string finite =
        "GET /render.png?width=480&height=360&MAX_ITERATIONS=400&NEAR_SURFACE=0.0001 "
        "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(leaving, slow.data(), slow.size(), 0), static_cast<ssize_t>(slow.size()));
    ASSERT_EQ(send(staying, finite.data(), finite.size(), 0), static_cast<ssize_t>(finite.size()));
    // Leave while the other renders (were it over already, the test would only prove less).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(leaving);
    timeval patience{60, 0};
    setsockopt(staying, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    EXPECT_EQ(readAnswer(staying).substr(0, 12), "HTTP/1.1 200");
    close(staying);
    child.signal(SIGINT);
    EXPECT_TRUE(child.wait(30).exited);
}

struct SlowCase {
    int clients;
    int signal;
};

// Clients that never finish a request take no more than a thread each for a bounded time: the
// explorer answers others meanwhile, and a stop ends it whatever they do (one such client kept it
// running through two SIGINTs and two SIGTERMs, ten left every other request unanswered).
TEST(ExploreCommand, SlowClientsNeitherStarveOthersNorHoldTheStop) {
    const SlowCase cases[] = {{1, SIGINT}, {1, SIGTERM}, {10, SIGINT}};
    TempDir dir;
    int run = 0;
    for (const SlowCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.clients) + " clients, signal " + std::to_string(c.signal));
        const std::string log = dir.path("slow" + std::to_string(run++));
        ChildProcess child({ZANTIR_BINARY, "explore", "--port", "0"}, 2, log);
        ASSERT_TRUE(child.waitUntil([&] { return printedPort(readText(log + ".out")) > 0; }, 60));
        const int port = printedPort(readText(log + ".out"));
        Dribblers slow(port, c.clients);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        auto answer = client.Get("/keywords.json");
        ASSERT_TRUE(answer) << "no answer while slow clients hang on";
        EXPECT_EQ(answer->status, 200);

        // A request may take only so long to arrive: the server closes the slow connection.
        pollfd watched{slow.sockets[0], POLLRDHUP, 0};
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (poll(&watched, 1, 100) == 0 && std::chrono::steady_clock::now() < giveUp) {
        }
        EXPECT_NE(watched.revents & (POLLRDHUP | POLLHUP), 0) << "the slow client was kept";

        // Fresh ones while the stop comes.
        Dribblers others(port, c.clients);
        child.signal(c.signal);
        ProcessEnd end = child.wait(30);
        ASSERT_TRUE(end.exited) << end.describe();
        EXPECT_EQ(end.code, 0) << end.describe();
        EXPECT_NE(end.out.find("Explorer stopped."), std::string::npos) << end.describe();
    }
}

}  // namespace
}  // namespace zantir

#endif
