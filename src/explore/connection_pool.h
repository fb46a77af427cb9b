#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zantir {

// The threads that serve the explorer's connections, one connection each at a time. It tells
// how many accepted connections wait for a thread, so that idle ones can make room for them.
// Where fewer threads can be made than asked, it serves on those; where none, each connection
// is served as it is queued.
class ConnectionPool : public httplib::TaskQueue {
  public:
    explicit ConnectionPool(int threads);
    ~ConnectionPool() override;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void enqueue(std::function<void()> task) override;
    // Runs what is queued (each connection is then closed at once) and joins the threads.
    void shutdown() override;

    // Whether accepted connections wait with no thread free to serve them.
    bool crowded() const;

  private:
    void work();

    mutable std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    int idle = 0;  // threads waiting for a task
    bool isShut = false;
};

}  // namespace zantir
