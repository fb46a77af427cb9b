#pragma once

namespace zantir {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed. Without it
// the first file the program opens would take a closed one's number, and messages meant for
// the console would be written into it (an output image among them).
void openClosedStandardDescriptors();

}  // namespace zantir
