#include "explore/connection_watch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

namespace zantir {

namespace {

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

bool hasPorts(int fd, int localPort, int remotePort) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localSize = sizeof local;
    socklen_t remoteSize = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) return false;
    return portOf(local) == localPort && portOf(remote) == remotePort;
}

}  // namespace

int findConnection(int localPort, int remotePort) {
    if (localPort <= 0 || remotePort <= 0) return -1;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* item = readdir(dir)) {
        if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
        const int fd = std::atoi(item->d_name);
        if (fd != dirfd(dir) && hasPorts(fd, localPort, remotePort)) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool peerClosed(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    if (poll(&watched, 1, 0) <= 0) return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

ConnectionWatch::ConnectionWatch(int localPort, int remotePort, std::atomic<int>& flag)
    : fd(findConnection(localPort, remotePort)) {
    if (fd < 0) return;
    watcher = std::thread([this, &flag] {
        while (!done.load()) {
            if (peerClosed(fd)) {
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
