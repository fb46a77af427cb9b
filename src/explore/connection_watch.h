#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace zantir {

// Raises a flag once the peer of a TCP connection of this process has closed it. The
// connection is found by its local and remote port, as the HTTP library reports them.
class ConnectionWatch {
  public:
    ConnectionWatch(int localPort, int remotePort, std::atomic<int>& flag);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    bool found() const { return fd >= 0; }

  private:
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread watcher;
};

// The descriptor of this process's TCP connection between the two ports, or -1.
int findConnection(int localPort, int remotePort);

// Whether the peer closed the connection (or it failed); data waiting to be read is no close.
bool peerClosed(int fd);

}  // namespace zantir
