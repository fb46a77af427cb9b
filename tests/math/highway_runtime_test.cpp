#ifdef ZANTIR_HAVE_HWY
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>

#include "fractal/estimate_scope.h"
#include "fractal/vector_estimate.h"

namespace zantir {
namespace {

std::int64_t bestOf(std::int64_t targets) {
    return targets & -targets;  // the lowest bit is the widest target
}

// The estimator's name for the target: its scalar one has a single lane, which is no vector.
std::string nameOf(std::int64_t target) {
    return target == HWY_SCALAR ? "scalar" : hwy::TargetName(target);
}

#if defined(__x86_64__)
// The compiler's own reading of the processor (and of the state the system saves), feature by
// feature as each target's code is compiled with them: a second opinion on the program's cpuid.
TEST(HighwayRuntime, TargetsAreThoseWhoseExtensionsTheProcessorHas) {
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("sse3") &&
                       __builtin_cpu_supports("ssse3");
    const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") &&
                      __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                      __builtin_cpu_supports("aes");
    bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                __builtin_cpu_supports("fma");
#ifndef __clang__  // clang's builtin knows neither name
    avx2 = avx2 && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("lzcnt");
#endif
    const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw");
    const std::int64_t targets = hwy::SupportedTargets();
    EXPECT_EQ((targets & HWY_SSSE3) != 0, ssse3);
    EXPECT_EQ((targets & HWY_SSE4) != 0, sse4);
    EXPECT_EQ((targets & HWY_AVX2) != 0, avx2);
    EXPECT_EQ((targets & HWY_AVX3) != 0, avx3);
    EXPECT_NE(targets & HWY_EMU128, 0);
}
#endif

#ifdef ZANTIR_DIRECT_FP_FLAGS
// A target forced as the tests force each one is what every kernel dispatches to, down to the
// emulation, and the processor's own choice comes back after.
TEST(HighwayRuntime, ForcedTargetIsDispatchedAndTheProcessorsComesBack) {
    forceScalarEstimates(false);
    const std::int64_t own = hwy::SupportedTargets() & HWY_TARGETS;
    ASSERT_NE(own, 0);
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_EQ(hwy::SupportedTargets(), target);
        EXPECT_EQ(vectorTargetName(), nameOf(target));
    }
    hwy::SetSupportedTargetsForTest(0);
    EXPECT_EQ(hwy::SupportedTargets() & HWY_TARGETS, own);
    EXPECT_EQ(vectorTargetName(), nameOf(bestOf(own)));
    hwy::DisableTargets(bestOf(own));
    if (own != bestOf(own)) {
        EXPECT_EQ(vectorTargetName(), nameOf(bestOf(own & ~bestOf(own))));
    }
    hwy::DisableTargets(0);
    EXPECT_EQ(vectorTargetName(), nameOf(bestOf(own)));
}
#endif

}  // namespace
}  // namespace zantir
#endif
