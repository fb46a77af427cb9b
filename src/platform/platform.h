#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/free_memory.h"
#include "platform/tone.h"

namespace zantir {

// The services a run needs from the machine, replaceable by fakes in tests.
struct Platform {
    Console& console;
    Clock& clock;
    Tone& tone;
    FreeMemory& memory;
};

}  // namespace zantir
