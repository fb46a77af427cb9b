// The part of Highway that is a library: the choice of the vector target at run time. Its own
// library (libhwy.so, of which Debian ships no static form) measures the timer's resolution in
// its initialiser, some 6 ms before `main` of every run, for functions the program never calls;
// the dispatch (HWY_EXPORT, HWY_DYNAMIC_DISPATCH) and the tests' forcing of each target need
// only the few functions below, which read the processor's features themselves. Highway's
// headers are used as before; the program links no part of Highway.
#ifdef ZANTIR_HAVE_HWY
#include <hwy/base.h>
#include <hwy/targets.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "math/vector_targets.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <sys/auxv.h>
#endif

namespace hwy {

namespace {

#if defined(__x86_64__) || defined(__i386__)

constexpr bool bit(unsigned value, int n) {
    return ((value >> n) & 1u) != 0;
}

// The extended state the system saves at a switch: the registers of AVX and AVX-512 are used
// only where it keeps them.
std::uint64_t savedState() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Each target needs every extension its code is compiled with (HWY_TARGET_STR in Highway's
// ops/set_macros-inl.h) and the ones Highway's own choice asks for besides (SSE3, LZCNT), so
// that the target chosen is the one Highway's library chose on the same processor. AVX3_DL,
// which no file here is compiled for, is not looked for.
std::int64_t processorTargets() {
    std::int64_t targets = HWY_EMU128 | HWY_SCALAR;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return targets;
    const bool ssse3 = bit(d, 25) && bit(d, 26) && bit(c, 0) && bit(c, 9);
    const bool sse4 = ssse3 && bit(c, 19) && bit(c, 20) && bit(c, 1) && bit(c, 25);
    const bool osxsave = bit(c, 27);
    const bool avx = bit(c, 28);
    const bool fma = bit(c, 12);
    const bool f16c = bit(c, 29);
    unsigned b7 = 0, c7 = 0, d7 = 0;
    if (__get_cpuid_count(7, 0, &a, &b7, &c7, &d7) == 0) b7 = 0;
    unsigned cx = 0;
    if (__get_cpuid(0x80000001u, &a, &b, &cx, &d) == 0) cx = 0;
    const bool lzcnt = bit(cx, 5);
    const std::uint64_t state = osxsave ? savedState() : 0;
    const bool vectorState = (state & 0x6) == 0x6;  // XMM and YMM
    const bool wideState = (state & 0xe6) == 0xe6;  // and the mask and ZMM registers
    const bool avx2 = sse4 && vectorState && avx && bit(b7, 5) && bit(b7, 3) && bit(b7, 8) && fma &&
                      f16c && lzcnt;
    const bool avx3 = avx2 && wideState && bit(b7, 16) && bit(b7, 31) && bit(b7, 17) && bit(b7, 30);
    if (ssse3) targets |= HWY_SSSE3;
    if (sse4) targets |= HWY_SSE4;
    if (avx2) targets |= HWY_AVX2;
    if (avx3) targets |= HWY_AVX3;
    return targets;
}

#elif defined(__aarch64__)

// NEON is always there on aarch64; Highway's NEON target is compiled with the AES
// instructions (+crypto). SVE is never compiled here (math/vector_targets.h), so never chosen.
std::int64_t processorTargets() {
    std::int64_t targets = HWY_EMU128 | HWY_SCALAR;
    constexpr unsigned long kAes = 1ul << 3;  // HWCAP_AES
    if ((getauxval(AT_HWCAP) & kAes) != 0) targets |= HWY_NEON;
    return targets;
}

#else

std::int64_t processorTargets() {
    return HWY_STATIC_TARGET | HWY_EMU128 | HWY_SCALAR;
}

#endif

std::int64_t detectedTargets() {
    static const std::int64_t targets = processorTargets();
    return targets;
}

std::atomic<std::int64_t> forcedTargets{0};  // SetSupportedTargetsForTest; 0: the processor's
std::atomic<std::int64_t> disabledTargets{0};

// Constant-initialised: a dispatch from another file's initialiser finds it ready.
ChosenTarget chosenTarget;

}  // namespace

std::int64_t SupportedTargets() {
    std::int64_t targets = forcedTargets.load();
    if (targets == 0) targets = detectedTargets();
    targets &= ~disabledTargets.load();
    return targets != 0 ? targets : HWY_STATIC_TARGET;
}

void DisableTargets(std::int64_t disabled) {
    disabledTargets.store(disabled & ~HWY_ENABLED_BASELINE);
    chosenTarget.Update(SupportedTargets());
}

void SetSupportedTargetsForTest(std::int64_t targets) {
    forcedTargets.store(targets);
    chosenTarget.Update(SupportedTargets());
}

ChosenTarget& GetChosenTarget() {
    return chosenTarget;
}

// Highway's checks of its own invariants (HWY_ASSERT), which the program's code never fails.
void Abort(const char* file, int line, const char* format, ...) {
    std::fprintf(stderr, "Highway: %s:%d: ", file, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace hwy

#endif
