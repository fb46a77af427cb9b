#pragma once

namespace zantir {

// OpenMP threads that spin while they wait for the next block take the processors from the
// threads that still trace and from everything else on a busy machine (a render there took
// twice as long and three times the processor time). libgomp reads its wait policy once, in its
// initialiser, so the policy "passive" (idle threads sleep) must be in the environment before
// that runs: these two functions are called from the executable, the first from its
// .preinit_array (before any library's initialiser), the second from its own initialiser (after
// them all). An OMP_WAIT_POLICY the user set is kept. The render is the same either way, only
// its speed differs.
//
// The C library's initialiser, which runs before libgomp's, sets the environment back to the
// block the process started with, so a setenv() this early is lost; instead one entry of that
// block that no library reads ("_", the shell's name of the program, or the like) stands in for
// the policy until the libraries are initialised, and is then put back.
void passiveThreadsBeforeLibraries(char** envp);
void passiveThreadsAfterLibraries();

}  // namespace zantir
