#include "platform/passive_threads.h"

#include <stdlib.h>

#include <cstring>

namespace zantir {

namespace {

constexpr const char* kVariable = "OMP_WAIT_POLICY=";
char passiveEntry[] = "OMP_WAIT_POLICY=passive";
// Entries no library reads as it starts, in the order they are taken.
constexpr const char* kStandIns[] = {"_=", "OLDPWD=", "SHLVL="};

char** lentSlot = nullptr;
char* lentEntry = nullptr;

}  // namespace

void passiveThreadsBeforeLibraries(char** envp) {
    if (envp == nullptr) return;
    for (char** entry = envp; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kVariable, std::strlen(kVariable)) == 0) return;
    }
    for (const char* standIn : kStandIns) {
        for (char** entry = envp; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, standIn, std::strlen(standIn)) == 0) {
                lentSlot = entry;
                lentEntry = *entry;
                *entry = passiveEntry;
                return;
            }
        }
    }
    // No entry to lend: idle threads spin, as they do for OMP_WAIT_POLICY=active.
}

void passiveThreadsAfterLibraries() {
    if (lentSlot == nullptr) return;
    *lentSlot = lentEntry;
    lentSlot = nullptr;
    // Kept in the environment for what reads it later (an OpenMP runtime that starts on first
    // use reads it then).
    setenv("OMP_WAIT_POLICY", "passive", 0);
}

}  // namespace zantir
