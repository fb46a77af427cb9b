#pragma once

namespace zantir {

// Makes invalid operations, divisions by zero and overflows fatal: a fault prints
// "Floating point error: <kind>." and "Abnormal program termination" on standard error and
// ends the process with exit code 3.
void installFpFaultHandler();
// Unmasks the three traps in the calling thread (threads inherit this from their creator).
void enableFpTraps();

}  // namespace zantir
