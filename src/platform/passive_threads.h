#pragma once

namespace zantir {

// OpenMP threads that spin while they wait for the next block take the processors from the
// threads that still trace and from everything else on a busy machine (a render there took
// twice as long and three times the processor time). The wait policy is read as the program
// loads, so when OMP_WAIT_POLICY is unset the program starts itself again with it "passive":
// idle threads then sleep. Returns only when that is not needed or not possible; the render is
// the same either way, only its speed differs.
void restartWithPassiveThreads(char** argv);

}  // namespace zantir
