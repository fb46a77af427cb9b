#pragma once

#include "platform/platform.h"

namespace zantir {

// "zantir animate KEY1.par KEY2.par ... --frames N [options]", given the arguments after
// "animate": checks every key, then prints one frame's parameter file or renders the frames.
// Returns the exit code (0 every frame finished, 1 any error or a stop).
int runAnimate(int argc, const char* const* argv, Platform& platform);

}  // namespace zantir
