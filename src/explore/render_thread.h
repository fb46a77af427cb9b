#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zantir {

// A thread that runs the jobs handed to it, one at a time. Renders run here rather than on the
// HTTP library's threads so that each render slot keeps one warm team of OpenMP threads: the
// first parallel region of a new thread costs tens of milliseconds.
class RenderThread {
  public:
    RenderThread();
    ~RenderThread();
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    // Runs the job on this thread and returns when it is done.
    void run(const std::function<void()>& job);

  private:
    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr;
    bool finished = false;
    bool quit = false;
    std::thread thread;
};

}  // namespace zantir
