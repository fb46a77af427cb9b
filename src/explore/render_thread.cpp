#include "explore/render_thread.h"

#include <omp.h>

namespace zantir {

RenderThread::RenderThread() {
    thread = std::thread([this] {
    // Starts the thread team now rather than in the first render.
#pragma omp parallel
        {}
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return quit || (job != nullptr && !finished); });
            if (quit) return;
            lock.unlock();
            (*job)();
            lock.lock();
            finished = true;
            changed.notify_all();
        }
    });
}

RenderThread::~RenderThread() {
    {
        std::lock_guard lock(mutex);
        quit = true;
    }
    changed.notify_all();
    thread.join();
}

void RenderThread::run(const std::function<void()>& work) {
    std::unique_lock lock(mutex);
    // One caller at a time: a slot is held by one request.
    changed.wait(lock, [this] { return job == nullptr; });
    job = &work;
    finished = false;
    changed.notify_all();
    changed.wait(lock, [this] { return finished; });
    job = nullptr;
    changed.notify_all();
}

}  // namespace zantir
