#pragma once

#include <chrono>

namespace zantir {

// How long the explorer's connections may hold a thread.
struct ConnectionLimits {
    int threads = 32;  // connections served at once; more wait for a thread
    // From the first byte of a request to its last (the library's timeout restarted with each
    // byte, so a byte every two seconds held a thread for ever).
    std::chrono::milliseconds arrival{5000};
    // For an answer to be taken by the client, from its first byte.
    std::chrono::milliseconds answer{60000};
    // A connection between requests is closed after this long, and at once when another
    // connection waits for a thread.
    std::chrono::milliseconds idle{3000};
    int requestsPerConnection = 100;
};

}  // namespace zantir
