#include <signal.h>

#include "app/program.h"
#include "platform/break_key.h"
#include "platform/fp_traps.h"
#include "platform/monotonic_clock.h"
#include "platform/passive_threads.h"
#include "platform/speaker_tone.h"
#include "platform/standard_descriptors.h"
#include "platform/system_free_memory.h"
#include "platform/terminal_console.h"

namespace {

// Runs before the initialiser of any library (DT_PREINIT_ARRAY), however the program is
// started, the dynamic loader named on the command line included.
void beforeLibraries(int, char**, char** envp) {
    // Before anything is opened, the libraries' initialisers included: no file may take the
    // number of a closed console stream.
    zantir::openClosedStandardDescriptors();
    // A stop from the first moment: a signal before the handlers would end the process by it.
    zantir::installBreakHandlers();
    // A stop signal blocked by whoever started the program would wait for the end of the run.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    zantir::passiveThreadsBeforeLibraries(envp);
}

__attribute__((section(".preinit_array"),
               used)) void (*const runBeforeLibraries)(int, char**, char**) = beforeLibraries;

// Runs after every library's initialiser, before main.
__attribute__((constructor)) void afterLibraries() {
    zantir::passiveThreadsAfterLibraries();
}

}  // namespace

int main(int argc, char** argv) {
    zantir::installFpFaultHandler();
    zantir::enableFpTraps();

    zantir::TerminalConsole console;
    zantir::MonotonicClock clock;
    zantir::SpeakerTone tone;
    zantir::SystemFreeMemory memory;
    zantir::Platform platform{console, clock, tone, memory};
    return zantir::runProgram(argc, argv, platform);
}
