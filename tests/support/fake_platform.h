#pragma once

// Stand-ins for the machine's services, recording what the code under test asks of them.

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zantir {

class RecordingConsole : public Console {
  public:
    void clear() override { ++clears; }
    void print(std::string_view text) override { out += text; }
    void progress(std::string_view text) override { progressText += text; }
    bool progressIsTerminal() const override { return terminal; }
    void note(std::string_view text) override { notes += text; }

    std::string out;           // every print(), concatenated
    std::string progressText;  // every progress(), concatenated
    std::string notes;         // every note(), concatenated
    int clears = 0;
    bool terminal = false;  // what progressIsTerminal() answers
};

// A clock that stands still at `now` unless told otherwise; `scriptedSeconds`, when not
// empty, supplies the next answers of seconds() in order (for start and end of a render).
class FakeClock : public Clock {
  public:
    long long seconds() const override {
        if (!scriptedSeconds.empty()) {
            long long next = scriptedSeconds.front();
            scriptedSeconds.pop_front();
            return next;
        }
        return static_cast<long long>(std::floor(now));
    }
    double preciseSeconds() const override { return now; }

    double now = 0.0;
    mutable std::deque<long long> scriptedSeconds;
};

// Records the calls as "start 2500", "wait 20" and "stop".
class RecordingTone : public Tone {
  public:
    void start(int hertz) override { calls.push_back("start " + std::to_string(hertz)); }
    void stop() override { calls.push_back("stop"); }
    void wait(int milliseconds) override {
        calls.push_back("wait " + std::to_string(milliseconds));
    }

    std::vector<std::string> calls;
};

class FixedFreeMemory : public FreeMemory {
  public:
    std::uint64_t bytes() const override { return freeBytes; }

    std::uint64_t freeBytes = std::uint64_t{1} << 30;
};

struct FakePlatform {
    RecordingConsole console;
    FakeClock clock;
    RecordingTone tone;
    FixedFreeMemory memory;

    Platform platform() { return Platform{console, clock, tone, memory}; }
};

}  // namespace zantir
