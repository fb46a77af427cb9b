#pragma once

#include <string>

#include "platform/platform.h"

namespace zantir {

// The program entry: shows the banner, checks the command line, reads the parameter file and
// hands it to the run sequence. Returns the exit code (0 finished, 1 any error).
int runProgram(int argc, const char* const* argv, Platform& platform);

// The text of --help: the command line, every keyword of the parameter file, the exit codes.
std::string helpText();

}  // namespace zantir
