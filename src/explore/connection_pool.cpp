#include "explore/connection_pool.h"

#include <system_error>

namespace zantir {

ConnectionPool::ConnectionPool(int threads) {
    // As many threads as can be had (ulimit -u): the server runs on fewer.
    try {
        for (int i = 0; i < threads; ++i) this->threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
}

ConnectionPool::~ConnectionPool() {
    shutdown();
}

void ConnectionPool::enqueue(std::function<void()> task) {
    // No thread at all: the connection is served at once, on the thread that accepted it.
    if (threads.empty()) {
        task();
        return;
    }
    {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }
    queued.notify_one();
}

void ConnectionPool::shutdown() {
    {
        std::lock_guard lock(mutex);
        isShut = true;
    }
    queued.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

bool ConnectionPool::crowded() const {
    std::lock_guard lock(mutex);
    return static_cast<int>(tasks.size()) > idle;
}

void ConnectionPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex);
            ++idle;
            queued.wait(lock, [this] { return isShut || !tasks.empty(); });
            --idle;
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

}  // namespace zantir
