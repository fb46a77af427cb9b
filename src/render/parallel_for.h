#pragma once

namespace zantir {

// The threads a loop gets when asked for 0: as many as OpenMP offers (OMP_NUM_THREADS sets it).
int availableThreads();

namespace detail {
void parallelFor(int threads, int count, void (*call)(const void* body, int index),
                 const void* body);
}  // namespace detail

// Calls body(k) for every k in [0, count) on `threads` threads, handing out one k at a time as
// threads come free; returns once every call has returned. Every call runs with the caller's
// floating-point environment (its traps and rounding), whichever thread makes it. One thread
// runs the same loop, in order.
template <class Body>
void parallelFor(int threads, int count, const Body& body) {
    detail::parallelFor(
        threads, count, [](const void* b, int index) { (*static_cast<const Body*>(b))(index); },
        &body);
}

}  // namespace zantir
