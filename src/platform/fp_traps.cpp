#include "platform/fp_traps.h"

#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zantir {

namespace {

// write(2) only: nothing else is safe in a handler that may interrupt stdio or malloc.
void writeAll(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Lock-free, so safe in a handler: the first thread to fault reports, and any other that
// faults meanwhile waits for that report's _exit rather than interleaving a second one.
std::atomic_flag faultReported = ATOMIC_FLAG_INIT;

extern "C" void onFpFault(int, siginfo_t* info, void*) {
    if (faultReported.test_and_set()) {
        for (;;) pause();
    }
    const char* kind = "Domain";
    switch (info->si_code) {
        case FPE_FLTDIV:
        case FPE_INTDIV:
            kind = "Divide by 0";
            break;
        case FPE_FLTOVF:
            kind = "Overflow";
            break;
        default:
            break;
    }
    writeAll("Floating point error: ");
    writeAll(kind);
    writeAll(".\n");
    writeAll("Abnormal program termination\n");
    _exit(3);
}

}  // namespace

void installFpFaultHandler() {
    struct sigaction action = {};
    action.sa_sigaction = onFpFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, nullptr);
}

void enableFpTraps() {
    // A flag raised earlier must not fire as a fault the moment its trap is unmasked.
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

}  // namespace zantir
