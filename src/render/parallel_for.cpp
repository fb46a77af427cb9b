/*
 * Runs an indexed loop on an OpenMP team, reaching the body through a function pointer.
 */
#include "render/parallel_for.h"

#include <omp.h>

#include <cfenv>

namespace zantir {

int availableThreads() {
    return omp_get_max_threads();
}

namespace detail {

void parallelFor(int threads, int count, void (*call)(const void* body, int index),
                 const void* body) {
    std::fenv_t environment;
    std::fegetenv(&environment);
#pragma omp parallel num_threads(threads)
    {
        // Set per thread, before its first call, since workers need not inherit the caller's
        // environment.
        std::fesetenv(&environment);
#pragma omp for schedule(dynamic, 1)
        for (int k = 0; k < count; ++k) call(body, k);
    }
}

}  // namespace detail
}  // namespace zantir
