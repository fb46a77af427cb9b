#include "explore/connection_watch.h"

#include <poll.h>

#include <chrono>

namespace zantir {

bool peerClosed(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    if (poll(&watched, 1, 0) <= 0) return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

ConnectionWatch::ConnectionWatch(int fd, std::atomic<int>& flag) : fd(fd) {
    if (fd < 0) return;
    watcher = std::thread([this, &flag] {
        while (!done.load()) {
            if (peerClosed(this->fd)) {
                flag.store(1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

ConnectionWatch::~ConnectionWatch() {
    done.store(true);
    if (watcher.joinable()) watcher.join();
}

}  // namespace zantir
