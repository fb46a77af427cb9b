#pragma once

namespace zantir {

// A speaker that plays one tone at a time.
class Tone {
  public:
    virtual ~Tone() = default;
    // Starts a tone of the given frequency in hertz (replacing any tone playing).
    virtual void start(int hertz) = 0;
    virtual void stop() = 0;
    // Waits while the tone plays; a speaker no one hears need not wait.
    virtual void wait(int milliseconds) = 0;
};

}  // namespace zantir
