#pragma once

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
};

}  // namespace zantir
