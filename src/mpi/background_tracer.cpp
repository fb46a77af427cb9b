/*
 * Runs one job at a time on a worker thread: start() hands it over, loop() runs it and stores the
 * result, and waitFor() or wait() takes it. The mutex guards job, result, finished and quit.
 */
#include "mpi/background_tracer.h"

#include <cfenv>

namespace zantir::mpi {

BackgroundTracer::BackgroundTracer() {
    std::fenv_t environment;
    std::fegetenv(&environment);
    // The environment is captured by value, since the constructor may return before the thread
    // reads it.
    thread = std::thread([this, environment] {
        std::fesetenv(&environment);
        loop();
    });
}

BackgroundTracer::~BackgroundTracer() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    changed.notify_all();
    // A running job is finished first; one not yet picked up is dropped.
    thread.join();
}

void BackgroundTracer::start(std::function<ChunkTrace()> next) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        job = std::move(next);
        finished = false;
    }
    running = true;
    changed.notify_all();
}

bool BackgroundTracer::waitFor(std::chrono::microseconds limit, ChunkTrace& out) {
    std::unique_lock<std::mutex> lock(mutex);
    // A timeout leaves the state untouched, so the caller can wait again.
    if (!changed.wait_for(lock, limit, [this] { return finished; })) return false;
    finished = false;
    running = false;
    out = result;
    return true;
}

ChunkTrace BackgroundTracer::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return finished; });
    finished = false;
    running = false;
    return result;
}

void BackgroundTracer::loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return quit || job != nullptr; });
        if (quit) return;
        std::function<ChunkTrace()> current = std::move(job);
        // A moved-from std::function is unspecified, and the wait above tests it.
        job = nullptr;
        lock.unlock();
        const ChunkTrace traced = current();
        lock.lock();
        result = traced;
        finished = true;
        changed.notify_all();
    }
}

}  // namespace zantir::mpi
