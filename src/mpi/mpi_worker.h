#pragma once

namespace zantir::mpi {

// The life of every rank but 0: sets up the scenes rank 0 sends, traces the chunks it hands
// out and sends the rays and their sweep cells back, until rank 0 says there is no more work.
// Writes no file and prints nothing. Returns the exit code.
int runWorker();

}  // namespace zantir::mpi
