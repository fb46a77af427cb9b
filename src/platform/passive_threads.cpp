#include "platform/passive_threads.h"

#include <unistd.h>

#include <cstdlib>

namespace zantir {

void restartWithPassiveThreads(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
    if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Without /proc the run goes on with the threads it has.
}

}  // namespace zantir
