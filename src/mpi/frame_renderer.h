#pragma once

#include "animate/animate_command.h"

namespace zantir::mpi {

// The life of every rank but 0 in an animation: renders the frames rank 0 hands out, one at a
// time with all its threads, through the code zantir animate renders a frame with. It writes
// the files of those frames (and their checkpoints), and nothing else; its console text goes to
// rank 0. `sequence` is null when this rank could not read or check the sequence: it then
// renders nothing. Returns the exit code.
int renderDealtFrames(const AnimateSequence* sequence);

}  // namespace zantir::mpi
