/*
 * Starts the explorer's HTTP server on a loopback port inside the test process and checks its
 * answers: images, parameter files, the page and its tables, refusals, and the stopping of renders
 * no longer wanted. A test makes a starting scene with readScene or exampleScene and hands it to
 * RunningServer, which owns the server, its serving thread and a client. The query of a request
 * then changes that scene for the one answer. Renders are compared with the command line program
 * run on the downloaded parameters, and page files with the source tree. Raw sockets serve where a
 * test needs exact request bytes or must choose when a connection closes.
 */
#if ZANTIR_HAVE_HTTPLIB

#include "explore/explore_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "explore/explore_command.h"
#include "image/exr_writer.h"
#include "scene/parameter_reader.h"
#include "scene/parameter_writer.h"
#include "support/child_process.h"
#include "support/loopback_client.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

// The text is read over the defaults, so it need name only what differs. A text that does not
// parse marks the test as failed, but the caller still gets the parameters and runs on.
SceneParams readScene(const std::string& text) {
    SceneParams params;
    applyDefaults(params);
    EXPECT_EQ(parseParameterText(text, params), 0) << text;
    return params;
}

// An example scene, its texture found wherever the test runs.
SceneParams exampleScene(const std::string& name) {
    std::string text = readText(std::string(ZANTIR_SOURCE_DIR) + "/examples/" + name);
    const std::string from = " examples/";
    // The leading space in the pattern keeps the inserted path, where a slash stands before
    // "examples/", from being matched again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), " " ZANTIR_SOURCE_DIR "/examples/");
        at += from.size();
    }
    return readScene(text);
}

// The RGB pixels of a PNG, or empty when it is not one.
std::vector<unsigned char> pngPixels(const std::string& png, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // The format must be set between the two reads: PNG_IMAGE_SIZE counts the bytes by it, and
    // libpng converts the pixels to it, 8 bits a channel even from a 16-bit file.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    // Width and height are set only once the pixels are read; on failure the caller's values stay
    // as they were.
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// The RGB pixels of a TGA as the program writes it.
std::vector<unsigned char> tgaPixels(const std::vector<unsigned char>& tga) {
    std::vector<unsigned char> pixels;
    // Starts after the 18 bytes of header and turns each blue, green, red triple round. The order
    // of the pixels is kept, so a match with a PNG also shows that both store their rows in the
    // same order.
    for (std::size_t i = 18; i + 2 < tga.size(); i += 3) {
        pixels.insert(pixels.end(), {tga[i + 2], tga[i + 1], tga[i]});
    }
    return pixels;
}

// Sends the request as it is and reads the answer until the server closes the connection.
std::string rawExchange(int port, const std::string& request) {
    // An empty answer stands for a failed connection or an incomplete send. A request should ask
    // for "Connection: close", or the read lasts until the server gives up the idle connection.
    int sock = connectTo(port);
    if (sock < 0) return {};
    std::string answer;
    if (send(sock, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // recv gives 0 when the server closes and -1 on an error; both end the loop with what has
        // come so far.
        for (ssize_t got; (got = recv(sock, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(sock);
    return answer;
}

// A server on a free port of the loopback address, serving until the end of the test.
class RunningServer {
  public:
    RunningServer(const SceneParams& start, ExploreSettings settings = {}) {
        // Whatever port the caller's settings hold is replaced by 0, which lets the system choose
        // a free one, so tests running side by side do not collide.
        settings.port = 0;
        server = std::make_unique<ExploreServer>(start, settings);
        // Bound here, before the serving thread starts, so that port() is known when the client is
        // made.
        EXPECT_TRUE(server->bind());
        thread = std::thread([this] { server->serve(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        // Five minutes, so that a slow render on a busy machine is not taken for a missing answer.
        client->set_read_timeout(300, 0);
    }
    ~RunningServer() {
        // The stop must come before the join, as serve() runs until then; the thread must be
        // joined before the members go, because it uses the server.
        server->stop();
        thread.join();
    }

    // The result is false when no answer came at all, so tests check it before they look at the
    // status. The call blocks until the answer is complete; a test that needs two requests at once
    // makes another client.
    httplib::Result get(const std::string& target) { return client->Get(target.c_str()); }

    // Waits (at most a minute) until `count` renders are in progress.
    bool waitForRenders(int count) {
        // 6000 tries of 10 milliseconds make the minute. The count must match exactly, so waiting
        // for 0 means that every render has ended.
        for (int i = 0; i < 6000; ++i) {
            if (server->activeRenders() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<ExploreServer> server;
    std::unique_ptr<httplib::Client> client;
    std::thread thread;
};

// The scene is a file name under examples/, and the query comes without its question mark, since
// it is put after two different targets.
struct RenderCase {
    const char* scene;
    const char* query;
};

// What the page shows and downloads is what the command line renders from the parameter file.
TEST(ExploreServer, RenderEqualsTheCommandLineRenderOfTheParameterFile) {
    // The cases vary what could set the two renders apart: values parted by commas or by plus
    // signs, odd sizes, antialiasing, a panorama, a texture and 16-bit output.
    const RenderCase cases[] = {
        {"julia.par", "QUAT_CONSTANT=-0.3,0.7,0.1,0&width=160&height=120"},
        {"julia.par",
         "QUAT_CONSTANT=-0.3+0.7+0.1+0.05&YAW_ANGLE=47.25&PITCH_ANGLE=-12.5&width=97"
         "&height=61"},
        {"julia.par", "ANTIALIAS=2&COLOR_DIFFUSE=0.9,0.2,0.1&width=96&height=72"},
        {"panorama.par", "MAX_ITERATIONS=9&width=128&height=64"},
        {"marble.par", "ROLL_ANGLE=30&width=100&height=75"},
        // Its PNG has 16 bits a channel, the explorer's too.
        {"glossy.par", "width=120&height=90"},
    };
    TempDir dir;
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + "?" + c.query);
        // A server keeps the starting scene it was made with, so each case needs its own.
        RunningServer server(exampleScene(c.scene));
        auto png = server.get(std::string("/render.png?") + c.query);
        auto par = server.get(std::string("/scene.par?") + c.query);
        ASSERT_TRUE(png && par);
        ASSERT_EQ(png->status, 200) << png->body;
        ASSERT_EQ(par->status, 200) << par->body;
        EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");

        // The file reads back to the same parameters.
        SceneParams downloaded = readScene(par->body);
        // Text to parameters and back to text must give the same bytes, so no value loses digits
        // on the way through the file.
        EXPECT_EQ(parameterText(downloaded), par->body);
        ASSERT_TRUE(parameterText(downloaded));

        // The downloaded file names its outputs in the current directory; these are moved to the
        // temporary one before the program runs.
        downloaded.outputFile = dir.path("cli.tga");
        downloaded.pngFile = dir.path("cli.png");
        ASSERT_TRUE(writeParameterFile(dir.path("cli.par"), downloaded));
        ProcessEnd end = runZantir({dir.path("cli.par")}, 2, dir.path("cli"));
        ASSERT_TRUE(end.exited && end.code == 0) << end.describe();

        // Compared inside EXPECT_TRUE so that a failure prints the short message and not two
        // binary files.
        EXPECT_TRUE(readText(dir.path("cli.png")) == png->body) << "PNG bytes differ";
        // The depth follows 8 bytes of signature, 4 of chunk length, 4 of chunk type and 4 each of
        // width and height: 8 + 4 + 4 + 4 + 4 = 24.
        EXPECT_EQ(png->body[24], downloaded.pngBits) << "the bit depth of the PNG header";
        // The TGA has 8 bits a channel, so its pixels can equal the PNG's exactly only when the
        // PNG has no more.
        if (downloaded.pngBits == 8) {
            int width = 0;
            int height = 0;
            std::vector<unsigned char> shown = pngPixels(png->body, width, height);
            EXPECT_EQ(width, downloaded.width);
            EXPECT_EQ(height, downloaded.height);
            EXPECT_TRUE(shown == tgaPixels(readBytes(dir.path("cli.tga"))));
        }
    }
}

TEST(ExploreServer, CoarseStepsRenderEveryStepthPixelOfTheSameWindow) {
    RunningServer server(exampleScene("julia.par"));
    const int steps[] = {8, 4, 2};
    for (int step : steps) {
        auto png = server.get("/render.png?width=101&height=60&step=" + std::to_string(step));
        ASSERT_TRUE(png);
        ASSERT_EQ(png->status, 200) << png->body;
        int width = 0;
        int height = 0;
        EXPECT_FALSE(pngPixels(png->body, width, height).empty());
        // Rounded up, because the first pixel always counts: with step 8, columns 0, 8, ... 96 of
        // 101 make (101 + 7) / 8 = 13, and rows 0, 8, ... 56 of 60 make 8.
        EXPECT_EQ(width, (101 + step - 1) / step);
        EXPECT_EQ(height, (60 + step - 1) / step);
    }
}

// The query is refused with a message that holds the given words, so the user learns which keyword
// or value was wrong.
struct Refusal {
    std::string query;
    const char* says;
};

TEST(ExploreServer, RefusesMalformedQueriesAndKeepsServing) {
    // Besides plain typing errors, these hold values that parse but cannot be used: 1e999 is
    // beyond a double, and %0A would put a line break into a file name. A size of 30000 by 30000
    // is refused for its 900 million pixels together, which is why its message speaks of the
    // budget and not of the width.
    const Refusal refusals[] = {
        {"QUAT_CONSTANT=nan,0,0,0", "QUAT_CONSTANT"},
        {"NEAR_SURFACE=1e999", "NEAR_SURFACE"},
        {"YAW_ANGLE=-inf", "YAW_ANGLE"},
        {"QUAT_CONSTANT=1,2", "takes 4 values"},
        {"QUAT_CONSTANT=1,2,3,4,5", "takes 4 values"},
        {"QUAT_CONSTANT=1,2,3,4x", "QUAT_CONSTANT"},
        {"MAX_ITERATIONS=", "takes 1 value"},
        {"MAX_ITERATIONS=1", "MAX_ITERATIONS"},
        {"MAX_ITERATIONS=99999", "MAX_ITERATIONS"},
        {"MAX_ITERATIONS=1e3", "MAX_ITERATIONS: '1e3' is not a whole number; it takes <integer>"},
        {"NEAR_SURFACE=0.01.5", "NEAR_SURFACE: '0.01.5' is not a number"},
        {"serial=-1", "serial"},
        {"ANTIALIAS=9", "ANTIALIAS"},
        {"XWIDTH_REAL=0", "XWIDTH_REAL"},
        {"TOPRIGHT_CORNER=1,1,0", "not both"},
        {"BOGUS=1", "unknown keyword"},
        {"END=", "unknown keyword"},
        {"SPHERICAL_TGAMAP=/etc/passwd", "starting scene"},
        {"OUTPUT_TGAFILE=a%0Ab", "OUTPUT_TGAFILE"},
        {"width=0", "width"},
        {"width=40000", "width"},
        {"height=-5", "height"},
        {"width=abc", "width"},
        {"width=30000&height=30000", "budget"},
        {"step=0", "step"},
        {"step=1000", "step"},
        {"texture=2", "texture"},
        {"client=" + std::string(100, 'c'), "client"},
        {"x=" + std::string(5000, 'a'), "longer than"},
    };
    RunningServer server(exampleScene("julia.par"));
    for (const Refusal& r : refusals) {
        // The same query must be refused alike whether it asks for an image, a file or bounds; a
        // target that read queries in its own way would show here.
        for (std::string path : {"/render.png?", "/scene.par?", "/bounds.json?"}) {
            path += r.query;
            SCOPED_TRACE(path);
            auto result = server.get(path);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 400);
            EXPECT_NE(result->body.find(r.says), std::string::npos) << result->body;
        }
    }
    // Beyond what the HTTP library reads at all.
    auto huge = server.get("/render.png?x=" + std::string(100000, 'a'));
    // The library may drop so long a request without an answer, so a missing result is accepted
    // and only an answer that reports success fails.
    if (huge) {
        EXPECT_GE(huge->status, 400);
    }
    // A small render at the end shows that the refusals left the server able to work.
    auto after = server.get("/render.png?width=32&height=24");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// Where the shape is seen, for the page's auto-frame: a window round the set of the example,
// inside its own; none for a slice beyond the set.
TEST(ExploreServer, FindsTheWindowOfTheShape) {
    RunningServer server(exampleScene("julia.par"));
    auto found = server.get("/bounds.json?YAW_ANGLE=90&width=64&height=48");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->status, 200) << found->body;
    double left = 0, right = 0, top = 0, bottom = 0;
    // sscanf returns the number of values it filled, so 4 means that the text matched up to the
    // last edge.
    ASSERT_EQ(std::sscanf(found->body.c_str(),
                          "{\"found\":true,\"left\":%lf,\"right\":%lf,\"top\":%lf,\"bottom\":%lf}",
                          &left, &right, &top, &bottom),
              4)
        << found->body;
    // The comparisons chain: they keep each edge within 1.6 of the middle, make the window more
    // than half a unit wide and high, and fix the order, with top above bottom.
    EXPECT_LT(-1.6, left);
    EXPECT_LT(left + 0.5, right);
    EXPECT_LT(right, 1.6);
    EXPECT_LT(-1.6, bottom);
    EXPECT_LT(bottom + 0.5, top);
    EXPECT_LT(top, 1.6);
    // A slice that misses the shape is a valid question with an empty result, so it is answered
    // with 200 and not as an error.
    auto none = server.get("/bounds.json?SLICE_OFFSET=3");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_EQ(none->body, "{\"found\":false}\n");
}

TEST(ExploreServer, ServesThePageAndTheKeywordTable) {
    RunningServer server(exampleScene("julia.par"));
    auto page = server.get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("page.js"), std::string::npos);
    // The page's files as they are in the source tree, none of them reaching elsewhere.
    for (const char* name : {"index.html", "page.css", "page.js"}) {
        SCOPED_TRACE(name);
        auto file = server.get(std::string("/") + name);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200);
        EXPECT_TRUE(file->body ==
                    readText(std::string(ZANTIR_SOURCE_DIR) + "/src/explore/page/" + name));
        // Any "http" in these files fails the test, even in a comment, so page sources must be
        // written without a full address.
        EXPECT_EQ(file->body.find("http"), std::string::npos) << "the page fetches from elsewhere";
        // Only the first 18 characters are compared, the length of the expected text, so further
        // directives may follow it.
        EXPECT_EQ(file->get_header_value("Content-Security-Policy").substr(0, 18),
                  "default-src 'self'");
    }
    EXPECT_NE(server.get("/page.js")->body.find("/keywords.json"), std::string::npos);
    EXPECT_EQ(server.get("/other.js")->status, 404);
    auto table = server.get("/keywords.json");
    ASSERT_TRUE(table);
    for (const Keyword& keyword : keywordTable()) {
        // The keyword that ends a file carries no value to edit, and a query that names it is
        // refused as unknown.
        if (endsFile(keyword)) continue;
        // The quotes make the whole name match, so a keyword whose name begins another one's is
        // not found by accident.
        std::string quoted(1, '"');
        quoted.append(keyword.name).push_back('"');
        EXPECT_NE(table->body.find(quoted), std::string::npos) << keyword.name;
    }
    EXPECT_EQ(server.get("/etc/passwd")->status, 404);
    // A page elsewhere whose name was pointed at this machine gets nothing.
    const std::string request = "GET /keywords.json HTTP/1.1\r\nConnection: close\r\nHost: ";
    // The request text ends in an open Host header that each case completes. It also asks the
    // server to close the connection, which is what ends the read in rawExchange. The first 12
    // characters hold the protocol and the status.
    EXPECT_EQ(
        rawExchange(server.server->port(), request + "attacker.example:8080\r\n\r\n").substr(0, 12),
        "HTTP/1.1 403");
    // The name alone decides here: 8080 is not the port the server was given, yet the request is
    // served.
    EXPECT_EQ(rawExchange(server.server->port(), request + "localhost:8080\r\n\r\n").substr(0, 12),
              "HTTP/1.1 200");
    // Two names: a check that took one of them let the other through.
    EXPECT_EQ(rawExchange(server.server->port(),
                          request + "localhost:8080\r\nHost: attacker.example\r\n\r\n")
                  .substr(0, 12),
              "HTTP/1.1 400");
    EXPECT_EQ(server.get("/../../etc/passwd")->status, 404);
}

// The page opens a parameter file the user picks, or a bundled example, through the reader the
// command line uses, with its messages; values come back in their shortest exact form.
TEST(ExploreServer, OpensParameterTextsAndExamplesWithTheReader) {
    RunningServer server(readScene(defaultExploreScene()));
    auto table = server.get("/keywords.json");
    ASSERT_TRUE(table);
    EXPECT_NE(table->body.find(R"("name":"COLOR_AMBIENT")"), std::string::npos);
    EXPECT_NE(table->body.find(R"("value":["0.16","0.1","0.16"])"), std::string::npos)
        << "colours read back as floats, in their short form";
    // The constant of the starting scene, -0.2 + 0.8i, which also appears in the names of
    // downloads.
    EXPECT_NE(table->body.find(R"("value":["-0.2","0.8","0","0"])"), std::string::npos);

    auto list = server.get("/examples.json");
    ASSERT_TRUE(list);
    EXPECT_NE(list->body.find(R"("julia.par")"), std::string::npos);
    auto marble = server.get("/example.json?name=marble.par");
    ASSERT_TRUE(marble);
    ASSERT_EQ(marble->status, 200) << marble->body;
    EXPECT_NE(marble->body.find(R"("name":"SPHERICAL_TGAMAP","kind":"text","count":1)"),
              std::string::npos);
    EXPECT_EQ(marble->body.find("examples/marble.tga"), std::string::npos) << "no texture is read";
    // The name is looked up among the examples, so a path that leads out of their directory is
    // simply not found.
    EXPECT_EQ(server.get("/example.json?name=../CMakeLists.txt")->status, 404);

    const std::string julia = readText(std::string(ZANTIR_SOURCE_DIR) + "/examples/julia.par");
    // The body is the parameter text itself, not a form, so it reaches the reader byte for byte.
    auto opened = server.client->Post("/open.json", julia, "text/plain");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200) << opened->body;
    // The first line is valid and the second is not: one bad line refuses the whole text.
    auto wrong =
        server.client->Post("/open.json", "MAX_ITERATIONS 9\nBOGUS 1\nEND\n", "text/plain");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    EXPECT_NE(wrong->body.find("not a keyword"), std::string::npos) << wrong->body;

    // A scene of the page's own is read over the defaults, not over the starting scene.
    auto own = server.get(
        "/scene.par?base=defaults&XWIDTH_PIXELS=8&YWIDTH_PIXELS=6&CENTER_POSITION=0,0,0"
        "&XWIDTH_REAL=2&YWIDTH_REAL=1.5&QUAT_CONSTANT=0.1,0,0,0&BACKGROUND_TOP=0,0,0");
    ASSERT_TRUE(own);
    ASSERT_EQ(own->status, 200) << own->body;
    // The query sets no yaw, so an angle of 30 here could only have been carried over from the
    // starting scene.
    EXPECT_EQ(own->body.find("YAW_ANGLE 30"), std::string::npos) << own->body;
    // An unknown base is refused instead of falling back on one of the scenes without a word.
    EXPECT_EQ(server.get("/scene.par?base=other")->status, 400);
}

// The target carries the frame numbers in its query; the keys are sent separately, as the body of
// the request.
struct FrameCase {
    std::string target;
    std::vector<std::string> keyQueries;  // each key's scene, as a query of /scene.par
    int status;
    const char* says;
};

// The page's preview renders the frames between its keys as zantir animate makes them (the
// browser test compares a frame with animate's); wrong keys and frame numbers are refused.
TEST(ExploreServer, RendersFramesBetweenKeysAndRefusesWrongOnes) {
    RunningServer server(readScene(defaultExploreScene()));
    // Frames count from 0, so frame 4 of 4 is one too many. Keys count from 1 in messages: "key 2"
    // is the second scene sent, refused here for a pixel width that differs from the first.
    const FrameCase cases[] = {
        {"/frame.png?frame=1&frames=4&width=64&height=36",
         {"", "QUAT_CONSTANT=0.3,0.5,0,0"},
         200,
         ""},
        {"/frame.png?frame=1&frames=4", {""}, 400, "two keys or more"},
        {"/frame.png?frame=4&frames=4", {"", "YAW_ANGLE=40"}, 400, "frame=0 to N-1"},
        {"/frame.png?frame=0&frames=4", {"", "XWIDTH_PIXELS=100"}, 400, "key 2: "},
        {"/frame.png?frame=0&frames=4&width=40000", {"", "YAW_ANGLE=40"}, 400, "width"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.target);
        std::string body;
        // The keys travel as one text, parameter files one after the other, and the END line of
        // each marks where the next begins. An empty query gives the starting scene as it is.
        for (const std::string& key : c.keyQueries) body += server.get("/scene.par?" + key)->body;
        auto answer = server.client->Post(c.target.c_str(), body, "text/plain");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        EXPECT_NE(answer->body.find(c.says), std::string::npos) << answer->body;
    }
    // The first key is whole and the wrong line opens the second, so the message must count keys
    // across the joined text.
    std::string bad = server.get("/scene.par")->body + "BOGUS 1\nEND\n";
    auto refused = server.client->Post("/frame.png?frame=0&frames=2", bad, "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->body.find("key 2: 'BOGUS' is not a keyword"), std::string::npos)
        << refused->body;
}

// The name has no extension; the test adds .par, .tga, .png or .exr to it.
struct NameCase {
    std::string query;
    const char* name;  // of the download, and of its outputs
};

// A downloaded parameter file writes to names of the explorer's own, in the current directory:
// a link on any page could otherwise hand out a file that, rendered, overwrites another.
TEST(ExploreServer, DownloadsNameTheirOutputsAfterTheScene) {
    // Names are built from the constant: parts that are zero are left out, so 0.25, -1e-05, 0, -2
    // becomes c0.25-1e-05i-2k. A serial number is padded to three digits, 7 to 007, while 1234
    // keeps all four. The paths in the first query leave no trace in its name.
    const NameCase cases[] = {
        {"OUTPUT_TGAFILE=/tmp/victim.tga&OUTPUT_PNGFILE=../victim.png" +
             std::string(exrAvailable() ? "&OUTPUT_EXRFILE=/tmp/victim.exr" : ""),
         "julia-c-0.2+0.8i"},
        {"QUAT_CONSTANT=-0.3,0.7,0.1,0&serial=7", "julia-c-0.3+0.7i+0.1j-007"},
        {"QUAT_CONSTANT=0.25,-1e-05,0,-2&serial=1234", "julia-c0.25-1e-05i-2k-1234"},
    };
    SceneParams start = readScene(defaultExploreScene());
    // The starting scene asks for these outputs so that the cases whose query names none still
    // have them to rename.
    start.pngFile = "start.png";
    if (exrAvailable()) start.exrFile = "start.exr";
    RunningServer server(start);
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.query);
        auto par = server.get("/scene.par?" + c.query);
        ASSERT_TRUE(par);
        ASSERT_EQ(par->status, 200) << par->body;
        EXPECT_EQ(par->get_header_value("Content-Disposition"),
                  std::string("attachment; filename=\"") + c.name + ".par\"");
        // Read back through the parser, so the names are checked as the command line would see
        // them and not only as text.
        const SceneParams downloaded = readScene(par->body);
        EXPECT_EQ(downloaded.outputFile, std::string(c.name) + ".tga");
        EXPECT_EQ(downloaded.pngFile, std::string(c.name) + ".png");
        if (exrAvailable()) {
            EXPECT_EQ(downloaded.exrFile, std::string(c.name) + ".exr");
        }
        // Numbers short and exact (the file reads back to the same bits, as the render test shows).
        EXPECT_NE(par->body.find("\nCOLOR_AMBIENT 0.16 0.1 0.16\n"), std::string::npos)
            << par->body;
    }
    // The digits of the query come back unchanged, without the long tails that binary fractions
    // can print.
    EXPECT_NE(server.get("/scene.par?QUAT_CONSTANT=-0.3,0.7,0.1,0")
                  ->body.find("\nQUAT_CONSTANT -0.3 0.7 0.1 0\n"),
              std::string::npos);
}

// A scene that asks for an EXR gets it as a download, the command line's bytes; the full
// downloads write no file the scene or the query names (the explorer's current directory is
// the user's, and a query is anyone's).
TEST(ExploreServer, TheExrDownloadIsTheCommandLinesAndWritesNoFileTheSceneNames) {
    // Both are needed: OpenEXR to write the file, and oiiotool as a separate program to read its
    // header back.
    if (!exrAvailable() || std::system("command -v oiiotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no OpenEXR in this build, or no oiiotool";
    }
    TempDir dir;
    SceneParams start = readScene(defaultExploreScene());
    start.pngFile = dir.path("mine.png");
    start.pngBits = 16;  // the PNG download is made by the image job too
    start.exrFile = dir.path("mine.exr");
    // This file exists beforehand with known content, so that an overwrite would show as well as a
    // newly made file does.
    writeBytes(start.exrFile, {'m', 'i', 'n', 'e'});
    RunningServer server(start);
    const std::string size = "width=48&height=36";
    const std::string evil = dir.path("evil.exr");
    // The first target leaves the outputs to the starting scene, and the second names one in its
    // query; neither may touch the disk.
    for (const std::string& target :
         {"/render.png?" + size + "&serial=1", "/render.png?" + size + "&OUTPUT_EXRFILE=" + evil}) {
        auto png = server.get(target);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->status, 200) << png->body;
    }
    auto exr = server.get("/render.exr?" + size + "&serial=2&OUTPUT_EXRFILE=" + evil);
    ASSERT_TRUE(exr);
    ASSERT_EQ(exr->status, 200) << exr->body;
    EXPECT_EQ(exr->get_header_value("Content-Type"), "image/x-exr");
    EXPECT_EQ(exr->get_header_value("Content-Disposition"),
              "attachment; filename=\"julia-c-0.2+0.8i-002.exr\"");
    // Three ways to see a stray write: the old file keeps its content, the query's file was never
    // made, and neither was the PNG of the starting scene.
    EXPECT_EQ(readText(start.exrFile), "mine");
    EXPECT_FALSE(std::filesystem::exists(evil));
    EXPECT_FALSE(std::filesystem::exists(start.pngFile));

    // The scene's parameter file, rendered by the command line.
    auto par = server.get("/scene.par?" + size);
    ASSERT_TRUE(par);
    SceneParams downloaded = readScene(par->body);
    downloaded.outputFile = dir.path("cli.tga");
    // Without this the program would also write a PNG under the explorer's name into the current
    // directory.
    downloaded.pngFile.clear();
    downloaded.exrFile = dir.path("cli.exr");
    ASSERT_TRUE(writeParameterFile(dir.path("cli.par"), downloaded));
    ProcessEnd end = runZantir({dir.path("cli.par")}, 2, dir.path("cli"));
    ASSERT_TRUE(end.exited && end.code == 0) << end.describe();
    EXPECT_TRUE(readText(dir.path("cli.exr")) == exr->body) << "EXR bytes differ";
    writeBytes(dir.path("got.exr"), std::vector<unsigned char>(exr->body.begin(), exr->body.end()));
    std::string info;
    // The size and the channels are read by a program that shares no code with the test; if it
    // cannot be started, info stays empty and the check below fails.
    if (FILE* pipe = popen(("oiiotool --info -v '" + dir.path("got.exr") + "'").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            info.append(buffer, n);
        }
        pclose(pipe);
    }
    EXPECT_NE(info.find("48 x   36, 8 channel"), std::string::npos) << info;

    // Made of the whole image only.
    auto coarse = server.get("/render.exr?" + size + "&step=2");
    // With step=2 only every second pixel would be rendered, so the request is refused and the
    // message names the step.
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->status, 400);
    EXPECT_NE(coarse->body.find("step"), std::string::npos) << coarse->body;
}

// Long enough that it cannot end by itself within the test's patience.
const char* kSlowRender =
    "/render.png?width=4000&height=3000&MAX_ITERATIONS=2000&NEAR_SURFACE=0.00001";

TEST(ExploreServer, ANewerRequestOfTheSameClientStopsTheOlder) {
    ExploreSettings settings;
    // About 1.1 million million rays, so that the 12 million pixels of the slow render are not
    // refused for their number before they start.
    settings.limits.maxRays = 1LL << 40;
    RunningServer server(exampleScene("julia.par"), settings);
    int firstStatus = 0;
    // Get blocks until its answer comes, so the older request needs a thread and a client of its
    // own.
    std::thread first([&] {
        httplib::Client own("127.0.0.1", server.server->port());
        own.set_read_timeout(300, 0);
        auto result = own.Get((std::string(kSlowRender) + "&client=page").c_str());
        // -1 tells a connection that broke from an answer with an unexpected status.
        firstStatus = result ? result->status : -1;
    });
    // The slow render must be under way first, or the small request could arrive before it and be
    // the older of the two.
    ASSERT_TRUE(server.waitForRenders(1));
    // Both requests carry client=page; that shared name is what makes this one replace the other.
    auto second = server.get("/render.png?width=40&height=30&client=page");
    // Joining comes before firstStatus is read: it is a plain int written by the other thread, and
    // the join orders the two.
    first.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    // The older request still gets an answer, 409, so its sender can tell a replaced render from a
    // failed one.
    EXPECT_EQ(firstStatus, 409);
}

TEST(ExploreServer, AClientThatDisconnectsStopsItsRender) {
    ExploreSettings settings;
    settings.limits.maxRays = 1LL << 40;
    RunningServer server(exampleScene("julia.par"), settings);
    // A raw socket lets the test leave without reading the answer, at a moment of its choosing.
    int sock = connectTo(server.server->port());
    ASSERT_GE(sock, 0);
    const std::string request =
        std::string("GET ") + kSlowRender + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(sock, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // Closing earlier could end the connection before any render began, and the count of 0 below
    // would prove nothing.
    ASSERT_TRUE(server.waitForRenders(1));
    close(sock);
    // The count falls to 0 within a minute, though this render could not finish by then, so it was
    // stopped.
    EXPECT_TRUE(server.waitForRenders(0));
    auto after = server.get("/render.png?width=32&height=24");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// Connections kept open between requests give way to new ones that wait for a thread; one that
// is alone keeps serving requests, also when they come together.
TEST(ExploreServer, IdleConnectionsMakeRoomForWaitingOnes) {
    ExploreSettings settings;
    settings.connections.threads = 4;
    // Ten minutes, far longer than the test waits, so a thread can come free only because another
    // connection needs it and not because an idle one ran out of time.
    settings.connections.idle = std::chrono::milliseconds(600000);
    RunningServer server(exampleScene("julia.par"), settings);
    const std::string request = "GET /keywords.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> idle;
    // Twelve connections for four threads, none closed by the test meanwhile: from the fifth on,
    // an idle one has to give way or the new one would wait.
    for (int i = 0; i < 3 * settings.connections.threads; ++i) {
        SCOPED_TRACE(i);
        idle.push_back(connectTo(server.server->port()));
        ASSERT_EQ(send(idle.back(), request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        // A connection that gets no thread fails the check after a minute instead of blocking the
        // test.
        timeval patience{60, 0};
        setsockopt(idle.back(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        ASSERT_EQ(readAnswer(idle.back()).substr(0, 12), "HTTP/1.1 200");
    }
    for (int sock : idle) close(sock);

    int alone = connectTo(server.server->port());
    // Both requests go out in one send, so the second may already have been read along with the
    // first. It must be answered from there, since no further bytes will arrive to announce it.
    const std::string twice = request + request;
    ASSERT_EQ(send(alone, twice.data(), twice.size(), 0), static_cast<ssize_t>(twice.size()));
    EXPECT_EQ(readAnswer(alone).substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(readAnswer(alone).substr(0, 12), "HTTP/1.1 200");
    close(alone);
}

}  // namespace
}  // namespace zantir

#endif
