#pragma once

#include <mpi.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace zantir::mpi {

// Receives the message whose arrival `status` reported (from MPI_Probe or MPI_Iprobe); empty
// when it did not come whole within the silence limit below.
std::vector<std::byte> receiveProbed(const MPI_Status& status);

// Sends `value` to each of `ranks` with `tag` and waits, a few seconds at most, until each took
// it: the sender leaves right after, and a message still on its way would be lost with it.
void sendBeforeLeaving(const std::vector<int>& ranks, int tag, int value);

// How long a rank at work may stay silent before rank 0 takes it for lost: 30 seconds, or the
// whole seconds in ZANTIR_RANK_SILENCE. A rank at work reports twice a second.
std::chrono::steady_clock::duration rankSilenceLimit();
inline constexpr auto kAliveEvery = std::chrono::milliseconds(500);

// Tells the time this process was away from its looks for another rank: a gap between two
// looks longer than two seconds was spent stopped (the whole job suspended, as Slurm's
// `scontrol suspend` does with SIGSTOP, or this rank alone) or busy elsewhere. A silence limit
// does not count that time, so that ranks stopped and let go on together never take each
// other for lost.
class AwayClock {
  public:
    // The gap since the last look when it was that long, else zero.
    std::chrono::steady_clock::duration away() {
        const auto now = std::chrono::steady_clock::now();
        const auto gap = now - last;
        last = now;
        return gap > kAway ? gap : std::chrono::steady_clock::duration::zero();
    }

  private:
    static constexpr auto kAway = std::chrono::seconds(2);
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

}  // namespace zantir::mpi
