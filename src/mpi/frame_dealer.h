#pragma once

#include "animate/animate_command.h"

namespace zantir::mpi {

// How a sequence dealt to the ranks ended.
struct DealtSequence {
    int code;       // the exit code
    bool rankLost;  // a rank failed or fell silent: the job cannot end in order
};

// Rank 0's side of an animation over MPI: hands the frame numbers out to the ranks as they
// finish their frames (rank 0 renders them too, on a thread of its own), shows the sequence's
// progress and the ranks' console text, and ends as zantir animate ends. A rank that fails or falls
// silent is named on stderr; the others are stopped as by a break, their frames resumable with
// -continue.
DealtSequence dealFrames(const AnimateSequence* sequence, Platform& platform, int ranks);

}  // namespace zantir::mpi
