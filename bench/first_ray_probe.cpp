// Preloaded into zantir by bench/process_time (LD_PRELOAD, the benchmark's alone): notes the
// moment the first ray of a render is traced, and writes it (CLOCK_MONOTONIC, nanoseconds) to the
// file that ZANTIR_BENCH_FIRST_RAY names. Nothing of this is in the program itself.

#include <dlfcn.h>
#include <fcntl.h>
#include <fenv.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

using ParallelBody = void (*)(void*);
using Parallel = void (*)(ParallelBody, void*, unsigned, unsigned);

std::atomic<bool> seen{false};
ParallelBody firstBody = nullptr;
std::atomic<Parallel> realParallel{nullptr};

void note() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* file = getenv("ZANTIR_BENCH_FIRST_RAY");
    if (file == nullptr) return;
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, static_cast<size_t>(length)) != length) std::perror("first ray");
    close(fd);
}

using SetEnvironment = int (*)(const fenv_t*);
std::atomic<SetEnvironment> realSetEnvironment{nullptr};

void firstRegion(void* data) {
    if (!seen.exchange(true)) note();
    firstBody(data);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void GOMP_parallel(ParallelBody body, void* data,
                                                                     unsigned threads,
                                                                     unsigned flags) {
    // Looked up without a guarded static, which would tie the probe to the shared C++ runtime
    // that the program itself no longer loads.
    Parallel real = realParallel.load(std::memory_order_acquire);
    if (real == nullptr) {
        real = reinterpret_cast<Parallel>(dlsym(RTLD_NEXT, "GOMP_parallel"));
        realParallel.store(real, std::memory_order_release);
    }
    if (firstBody == nullptr && !seen.load()) {
        firstBody = body;
        real(firstRegion, data, threads, flags);
        return;
    }
    real(body, data, threads, flags);
}

// The render's own threads take the floating-point environment of the thread that made them as
// they begin, just before they trace; before its first ray a render sets it on its main thread
// alone (around the parameters' arithmetic).
extern "C" __attribute__((visibility("default"))) int fesetenv(const fenv_t* environment) {
    SetEnvironment real = realSetEnvironment.load(std::memory_order_acquire);
    if (real == nullptr) {
        real = reinterpret_cast<SetEnvironment>(dlsym(RTLD_NEXT, "fesetenv"));
        realSetEnvironment.store(real, std::memory_order_release);
    }
    if (gettid() != getpid() && !seen.exchange(true)) note();
    return real(environment);
}
