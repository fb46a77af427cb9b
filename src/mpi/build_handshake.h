#pragma once

namespace zantir::mpi {

// Every rank tells rank 0 which build of zantir-mpi it runs, its protocol and its vector unit,
// before any other message: ranks of different builds would read each other's messages wrongly.
// Rank 0 names on stderr each rank whose build differs or that never answers and returns false;
// the job must then end at once. A rank learns rank 0's verdict the same way, and whether rank
// 0 beats (`beats`, rank 0's: it runs a RankZeroBeat).
struct Agreement {
    bool sameBuild = false;
    bool rankZeroBeats = false;
};
Agreement agreeOnBuild(int rank, int ranks, bool beats);

}  // namespace zantir::mpi
