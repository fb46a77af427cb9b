#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "resume/checkpoint_file.h"
#include "resume/image_fingerprint.h"

namespace zantir {

// What a resumed run is, as far as its checkpoint is concerned.
struct ResumeRun {
    int imageWidth = 0;
    int imageHeight = 0;
    int antialias = 1;
    int fileLines = 0;  // whole lines the image file holds: where a plain resume goes on
    float initialDepth = 0.0f;
    std::uint64_t fingerprint = 0;
    KeywordDigests keywords;
};

// How a resumed run goes on.
struct ResumePlan {
    enum class Action {
        fromCheckpoint,    // rewind to `line` and restore the checkpoint's band
        firstMissingLine,  // a plain resume: no checkpoint, or `reason` why it is ignored
        refuse,            // the checkpoint proves the parameters differ: `reason` says how
    };
    Action action = Action::firstMissingLine;
    std::string reason;  // as a clause; empty for a plain resume without a checkpoint
    int line = 0;        // fromCheckpoint: the line it continues at
    int bandRows = 0;    // fromCheckpoint: the rows of its band, which shape the image
};

// The hash of the image file's header and first `line` lines (ImagePrefixHash), or nothing
// when they cannot be read.
using PrefixHashAt = std::function<std::optional<std::uint64_t>(int line)>;

// Decides from the checkpoint found beside the image and this run alone; reads no file itself
// (the prefix hash is asked for only when everything else fits).
ResumePlan decideResume(const CheckpointLoad& load, const ResumeRun& run,
                        const PrefixHashAt& prefixHashAt);

}  // namespace zantir
