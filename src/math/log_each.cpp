/*
 * Writes the logarithm of each element of x to out, through a loop compiled once per vector target
 * and chosen at run time, or through a plain scalar loop when built without Highway.
 */
#include <cstddef>

#include "math/correct_log.h"

#ifdef ZANTIR_HAVE_HWY
#include "math/vector_targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "math/log_each.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "math/log_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zantir::math::HWY_NAMESPACE {

void LogEach(const double* x, double* out, size_t count) {
    const hn::ScalableTag<double> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) hn::StoreU(LogLanes(d, hn::LoadU(d, x + i)), d, out + i);
    // The remainder, shorter than a vector, goes through log(), which gives the same bits: with 4
    // lanes and count 10, elements 8 and 9.
    for (; i < count; ++i) out[i] = log(x[i]);
}

}  // namespace zantir::math::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif

#if !defined(ZANTIR_HAVE_HWY) || HWY_ONCE
namespace zantir::math {

#ifdef ZANTIR_HAVE_HWY
HWY_EXPORT(LogEach);
#endif

void logEach(const double* x, double* out, std::size_t count) {
#ifdef ZANTIR_HAVE_HWY
    HWY_DYNAMIC_DISPATCH(LogEach)(x, out, count);
#else
    for (std::size_t i = 0; i < count; ++i) out[i] = log(x[i]);
#endif
}

}  // namespace zantir::math
#endif
