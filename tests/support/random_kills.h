#pragma once

// Runs of the zantir binary killed (SIGKILL) at random moments. A kill is timed from observed
// progress: once the image file has grown past its length at the start, it lands after a short
// random delay. So kills fall where the work is however loaded the machine, and a test that
// counts kills ends on a slow machine as on a fast one.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace zantir {

class RandomKills {
  public:
    RandomKills(std::string image, std::uint32_t seed) : image(std::move(image)), random(seed) {}

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    struct Run {
        long long startLength = -1;  // the image file's length when the run began; -1: none
        ProcessEnd end;
        bool killed() const { return !end.timedOut && !end.exited && end.signal == SIGKILL; }
        bool finished() const { return end.exited && end.code == 0; }
    };

    // When to kill a run: up to `maxDelayMicros` after the image file is longer than
    // `lengthAbove` bytes (-1: after the start, whatever the file).
    struct Kill {
        long long lengthAbove = -1;
        int maxDelayMicros = 15000;
    };

    // The image file's length now; -1 when there is none.
    long long imageLength() const { return fileLength(image); }

    // Runs `args` (args[0] the program) with `threads` threads, killed as `kill` says, or to
    // its end without one.
    Run run(const std::vector<std::string>& args, int threads, const std::string& logStem,
            std::optional<Kill> kill) {
        Run result;
        result.startLength = imageLength();
        ChildProcess child(args, threads, logStem);
        if (kill && child.started()) {
            if (kill->lengthAbove >= 0) {
                const long long above = kill->lengthAbove;
                child.waitUntil([&] { return imageLength() > above; }, kPatience);
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(uniform(0, kill->maxDelayMicros)));
            child.signal(SIGKILL);
        }
        result.end = child.wait(kPatience);
        return result;
    }

  private:
    // Far longer than any run of the tests takes, even on a loaded machine.
    static constexpr double kPatience = 300;

    std::string image;
    std::mt19937 random;
};

}  // namespace zantir
