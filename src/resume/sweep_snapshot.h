#pragma once

#include <string>

#include "render/sweep_buffer.h"
#include "resume/checkpoint_format.h"

namespace zantir {

// The sweep band as a checkpoint holds it, and back.

// The header of the checkpoint of `sweep` for the image line `identity.line`: the image and
// identity fields as given, the grid and band fields from the sweep, and the number of cells
// kept.
CheckpointHeader describeSweep(const CheckpointHeader& identity, const SweepBuffer& sweep);
// The same with a copy of the cells kept, so that it can be written while rendering goes on.
SweepCheckpoint captureSweep(const CheckpointHeader& identity, const SweepBuffer& sweep);

// Writes the checkpoint described by `header` (from describeSweep) straight from the band.
bool saveSweepBand(const std::string& path, const CheckpointHeader& header,
                   const SweepBuffer& sweep, std::string& error);

// Puts the checkpoint's band into `sweep`, whose grid and band size must match it; cells
// that were not stored take the initial depth. False (the sweep unchanged) when they do not.
bool restoreSweep(const SweepCheckpoint& checkpoint, SweepBuffer& sweep);

}  // namespace zantir
