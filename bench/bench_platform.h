#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/monotonic_clock.h"
#include "platform/platform.h"
#include "platform/silent_console.h"
#include "platform/speaker_tone.h"
#include "platform/system_free_memory.h"
#include "render/render_context.h"
#include "scene/scene_params.h"
#include "setup/scene_setup.h"

namespace zantir {

// The machine's own clock, memory and speaker, with a console that prints nothing: what a
// benchmark renders with.
struct BenchPlatform {
    BenchPlatform() = default;
    BenchPlatform(const BenchPlatform&) = delete;
    BenchPlatform& operator=(const BenchPlatform&) = delete;

    SilentConsole console;
    MonotonicClock clock;
    SpeakerTone tone;
    SystemFreeMemory memory;
    Platform platform{console, clock, tone, memory};
};

// Sets the scene up for a benchmark, which has nothing to measure when that fails.
inline void setUpOrExit(const SceneParams& params, RenderContext& context, Platform& platform) {
    if (!setupScene(params, context, platform)) {
        std::fprintf(stderr, "setup failed\n");
        std::exit(1);
    }
}

}  // namespace zantir
