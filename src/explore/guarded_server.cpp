/*
 * Serves each accepted connection as a bounded series of requests and lets another thread end them
 * all at once. The serving loop and halt() share the stop flag and, under the mutex, the set of
 * open sockets. The thread-local socket tells code run for a request, on the same thread, which
 * connection it belongs to.
 */
#include "explore/guarded_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include "explore/deadline_stream.h"

namespace zantir {

namespace {

thread_local int servedSocket = -1;

}  // namespace

GuardedServer::GuardedServer(const ConnectionLimits& limits) : limits(limits) {
    new_task_queue = [this] {
        pool = new ConnectionPool(this->limits.threads);
        return pool;
    };
    // The accept loop looks at the stop every 100 ms instead of blocking in accept().
    set_idle_interval(0, 100000);
}

void GuardedServer::halt() {
    // Set before the sockets are walked: a connection that registers after the walk then finds the
    // flag set and serves nothing.
    stopping.store(true);
    {
        std::lock_guard lock(mutex);
        for (int fd : open) shutdown(fd, SHUT_RDWR);
    }
    stop();
}

int GuardedServer::currentConnection() {
    return servedSocket;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard lock(mutex);
        open.insert(sock);
    }
    DeadlineStream stream(sock, stopping);
    servedSocket = sock;
    const auto othersWait = [this] { return stopping.load() || (pool && pool->crowded()); };
    bool served = false;
    bool first = true;
    for (int left = limits.requestsPerConnection; left > 0 && !stopping.load(); --left) {
        // A connection without a request gives way to connections that wait for a thread.
        const auto until = DeadlineStream::Clock::now() + (first ? limits.arrival : limits.idle);
        if (!stream.awaitRequest(until, othersWait)) break;
        first = false;
        stream.startRequest(DeadlineStream::Clock::now() + limits.arrival, limits.answer);
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed) break;
    }
    servedSocket = -1;
    {
        // Removed before close(): the system may reuse the number at once, and halt() would then
        // shut down an unrelated descriptor.
        std::lock_guard lock(mutex);
        open.erase(sock);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}

}  // namespace zantir
