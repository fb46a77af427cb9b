#pragma once

#include "platform/platform.h"

namespace zantir {

// `zantir explore [scene.par] [--port N] [--host ADDR] [--max-rays N]`: serves the explorer
// until Ctrl-C. argv[0] is "explore". Returns the exit code: 0 after Ctrl-C, 1 for a wrong
// command line, scene or address, 2 when the program was built without the HTTP library.
int runExplore(int argc, const char* const* argv, Platform& platform);

// The scene the explorer starts from without a parameter file.
const char* defaultExploreScene();

}  // namespace zantir
