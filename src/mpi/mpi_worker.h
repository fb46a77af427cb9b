#pragma once

namespace zantir::mpi {

// The life of every rank but 0: sets up the scenes rank 0 sends, traces the chunks it hands
// out and sends the rays and their sweep cells back, until rank 0 says there is no more work.
// Writes no file and prints nothing but the reason it leaves early: rank 0 gone silent, when
// `rankZeroBeats` (see RankZeroWatch). Returns the exit code.
int runWorker(bool rankZeroBeats);

}  // namespace zantir::mpi
