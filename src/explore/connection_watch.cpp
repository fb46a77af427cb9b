/*
 * Looks at a socket about every 10 ms from a thread of its own and stores 1 in the caller's flag
 * once the peer has hung up. The destructor ends and joins that thread, so the flag has to outlive
 * the watch.
 */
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
        std::unique_lock lock(mutex);
        while (!done) {
            if (peerClosed(this->fd)) {
                flag.store(1);
                return;
            }
            // Waiting gives up the mutex, which the destructor needs to set done; the predicate is
            // the loop's own test of done, so a spurious wake costs one more poll.
            ended.wait_for(lock, std::chrono::milliseconds(10));
        }
    });
}

ConnectionWatch::~ConnectionWatch() {
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    if (watcher.joinable()) watcher.join();
}

}  // namespace zantir
