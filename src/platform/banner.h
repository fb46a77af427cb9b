#pragma once

#include "platform/console.h"

namespace zantir {

// The box with the program name and version that a run begins with, the same for every
// command that renders.
void printBanner(Console& console);

}  // namespace zantir
