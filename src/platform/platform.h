#pragma once

#include <limits>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/free_memory.h"
#include "platform/tone.h"

namespace zantir {
class RayFarm;
}

namespace zantir {

// The services a run needs from the machine, replaceable by fakes in tests.
struct Platform {
    Console& console;
    Clock& clock;
    Tone& tone;
    FreeMemory& memory;
    // Other processes that trace the rays of the image; null: this process's threads alone.
    RayFarm* farm = nullptr;
    // How long the stop's own checkpoint may take before the process is ended from outside
    // (mpirun kills its ranks a second after it passes a stop on, half of which the rays'
    // grace takes). Finite also means: say "Stopped" as soon as the stop is decided.
    double stopSeconds = std::numeric_limits<double>::infinity();
};

}  // namespace zantir
