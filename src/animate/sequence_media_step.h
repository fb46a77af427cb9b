#pragma once

#include "animate/animate_command.h"
#include "platform/platform.h"

namespace zantir {

// What a sequence is made into once every frame is rendered: the video and the contact sheet
// its options ask for. A run that rendered only a range of the frames makes them when the
// others are complete too, and says so otherwise. Returns the exit code: 0 when everything
// asked for is written (or waits for other frames), 1 on a failure or a stop, which leave the
// frames as they are for a later -continue.
int makeSequenceMedia(const AnimateSequence& sequence, Platform& platform);

}  // namespace zantir
