#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zantir {

// Raises a flag once the peer of a TCP connection of this process has closed it. The
// connection is its socket (ports alone named two clients with the same port on two addresses).
class ConnectionWatch {
  public:
    ConnectionWatch(int fd, std::atomic<int>& flag);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    bool found() const { return fd >= 0; }

  private:
    int fd = -1;
    // The end of the watch wakes the watcher at once: each answer waits for it to be joined.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watcher;
};

// Whether the peer closed the connection (or it failed); data waiting to be read is no close.
bool peerClosed(int fd);

}  // namespace zantir
