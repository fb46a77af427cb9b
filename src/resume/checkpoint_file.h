#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "resume/checkpoint_format.h"

namespace zantir {

// The checkpoint file of an output image ("<output>.sweep") and its reading and writing.

struct CheckpointLoad {
    enum class Status { missing, damaged, ok };
    Status status = Status::missing;
    std::string problem;  // for a damaged file: what is wrong with it, as a clause
    SweepCheckpoint checkpoint;
    bool cellsRead = false;  // for an ok file: false when it describes another image
};

// The image a run renders: a checkpoint's cells are read only when its header describes it.
struct CheckpointImage {
    int imageWidth = 0;
    int imageHeight = 0;
    int antialias = 1;
};

// "<outputFile>.sweep": the checkpoint that belongs to an output image.
std::string sweepCheckpointPath(const std::string& outputFile);

// Writes a checkpoint atomically: a temporary file of a unique name in the same directory,
// synchronised, renamed over `path`, and the directory synchronised. On failure `path` is left
// as it was, the temporary file is removed, and `error` says why.
bool saveSweepCheckpoint(const std::string& path, const SweepCheckpoint& checkpoint,
                         std::string& error);
// Column c's kept cells (cellCount / gridWidth of them), given room for as many floats in case
// they are not at hand as they are: where they are, or `scratch` filled with them.
using KeptColumn = std::function<const float*(std::size_t column, float* scratch)>;
// The same straight from a band, without a copy of its cells.
bool saveSweepCheckpoint(const std::string& path, const CheckpointHeader& header,
                         const KeptColumn& column, std::string& error);

// Reads and checks a checkpoint: its magic, version, header checksum, the consistency of the
// header, the length of the file and the checksum of the cells. Whether it belongs to the
// present run is for the resume decision to judge. A symbolic link or anything but a regular
// file at the path counts as damaged, and is neither followed nor waited on. With `image` given,
// a good checkpoint of another image comes back with its header only: a header made on purpose
// could otherwise ask for gigabytes of cells before anything compares it with the run.
CheckpointLoad loadSweepCheckpoint(const std::string& path,
                                   std::optional<CheckpointImage> image = std::nullopt);

// Removes the checkpoint and any temporary file of an unfinished write; a missing file counts
// as removed.
bool removeSweepCheckpoint(const std::string& path, std::string& error);

}  // namespace zantir
