#pragma once

#include "platform/tone.h"

namespace zantir {

// The PC speaker through its input device where this user may write to one; elsewhere a
// single terminal bell stands in for the whole tone sequence.
class SpeakerTone : public Tone {
  public:
    SpeakerTone() = default;
    ~SpeakerTone() override;
    SpeakerTone(const SpeakerTone&) = delete;
    SpeakerTone& operator=(const SpeakerTone&) = delete;

    void start(int hertz) override;
    void stop() override;
    void wait(int milliseconds) override;

  private:
    // Finds the speaker on first use, so that a run that never sounds never touches devices.
    bool haveSpeaker();
    bool send(int hertz);

    int device = -1;  // the speaker's event device, owned; -1 without one
    bool probed = false;
    bool belled = false;
    bool sounding = false;
};

}  // namespace zantir
