#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "explore/connection_limits.h"
#include "explore/connection_pool.h"

namespace zantir {

// The HTTP library's server with connections that cannot hold it: each request must arrive
// within its deadline, idle connections make room for waiting ones, and halt() ends every
// connection at once, whatever its client does.
class GuardedServer : public httplib::Server {
  public:
    explicit GuardedServer(const ConnectionLimits& limits);

    // Ends the connections and the listening; safe from any thread and to repeat.
    void halt();
    bool halted() const { return stopping.load(); }

    // The socket of the connection whose request the calling thread handles, or -1.
    static int currentConnection();

  private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits;
    ConnectionPool* pool = nullptr;  // owned by the library while it listens
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::set<int> open;  // the sockets served now
};

}  // namespace zantir
