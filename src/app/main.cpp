#include "app/program.h"
#include "platform/break_key.h"
#include "platform/fp_traps.h"
#include "platform/monotonic_clock.h"
#include "platform/passive_threads.h"
#include "platform/speaker_tone.h"
#include "platform/standard_descriptors.h"
#include "platform/system_free_memory.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
    // Before anything is opened: no file may take the number of a closed console stream.
    zantir::openClosedStandardDescriptors();
    zantir::restartWithPassiveThreads(argv);
    zantir::installFpFaultHandler();
    zantir::enableFpTraps();
    zantir::installBreakHandlers();

    zantir::TerminalConsole console;
    zantir::MonotonicClock clock;
    zantir::SpeakerTone tone;
    zantir::SystemFreeMemory memory;
    zantir::Platform platform{console, clock, tone, memory};
    return zantir::runProgram(argc, argv, platform);
}
