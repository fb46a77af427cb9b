#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/stop_request.h"
#include "video/sequence_media.h"

namespace zantir {

enum class VideoEnd {
    Written,
    Stopped,  // by the stop request: no video under its name, the frames untouched
    Failed,   // the reason printed
};

// Encodes the finished frames `frameFiles`, in order, into media.video, showing its progress
// as the frames' own (in place on a terminal). The frames are only read.
VideoEnd encodeFrames(const std::vector<std::string>& frameFiles, const SequenceMedia& media,
                      Console& console, const Clock& clock, const StopRequest& stop);

}  // namespace zantir
