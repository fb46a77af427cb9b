// The fast stage of the correctly rounded logarithm for every lane of a vector, for the
// targets of Highway's dynamic dispatch: included once per target, inside its namespace.
#if defined(ZANTIR_MATH_LOG_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZANTIR_MATH_LOG_LANES_INL_H_
#undef ZANTIR_MATH_LOG_LANES_INL_H_
#else
#define ZANTIR_MATH_LOG_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "math/correct_log.h"
#include "math/log_table.h"
#include "math/vector_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zantir::math::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
#include "math/error_free_text-inl.h"  // IWYU pragma: keep

// (after the text it uses)
#include "math/log_fast_text-inl.h"  // IWYU pragma: keep

// log of every lane, rounded to the nearest double: the scalar fast stage's text
// (text::logFastStage) lane by lane, so that each lane it decides has the bits of log(); the lanes
// it cannot decide, and those that are not positive normal numbers, go through log() itself.
template <class D>
HWY_INLINE hn::Vec<D> LogLanes(D d, hn::Vec<D> x) {
    using V = hn::Vec<D>;
    const hn::RebindToSigned<D> di;
    static_assert(sizeof(LogTableEntry) == 3 * sizeof(double));
    const double* table = &kLogTable[0].reciprocal;

    const auto bits = hn::BitCast(di, x);
    const auto normal =
        hn::And(bits > hn::Set(di, 0x000fffffffffffff), bits < hn::Set(di, 0x7ff0000000000000));
    // x = 2^k·m as in reduce(); a lane that is not positive normal reduces 1 instead.
    const auto usable = hn::IfThenElse(normal, bits, hn::Set(di, 0x3ff0000000000000));
    const auto offset = usable - hn::Set(di, static_cast<std::int64_t>(kLogReductionBase));
    const auto index =
        hn::And(hn::ShiftRight<52 - kLogTableBits>(offset), hn::Set(di, kLogTableSize - 1));
    const V k = hn::ConvertTo(d, hn::ShiftRight<52>(offset));
    const V m = hn::BitCast(
        d, usable - hn::And(offset, hn::Set(di, static_cast<std::int64_t>(0xfffULL << 52))));
    const auto entry = index * hn::Set(di, 3);
    const V reciprocal = hn::GatherIndex(d, table, entry);
    const V logHigh = hn::GatherIndex(d, table + 1, entry);
    const V logLow = hn::GatherIndex(d, table + 2, entry);

    const V mHigh =
        hn::BitCast(d, hn::And(hn::BitCast(di, m), hn::Set(di, ~((std::int64_t{1} << 21) - 1))));
    V below, above;
    text::logFastStage<zantir::HWY_NAMESPACE::VectorLanes<D>>(k, m, mHigh, reciprocal, logHigh,
                                                              logLow, below, above);
    const auto decided = hn::And(hn::RebindMask(d, normal), below == above);
    if (hn::AllTrue(d, decided)) return below;

    constexpr size_t kMost = HWY_MAX_BYTES / sizeof(double);
    HWY_ALIGN double values[kMost];
    HWY_ALIGN double logs[kMost];
    hn::Store(x, d, values);
    hn::Store(below, d, logs);
    HWY_ALIGN double taken[kMost];
    hn::Store(hn::VecFromMask(d, decided), d, taken);
    for (size_t l = 0; l < hn::Lanes(d); ++l) {
        if (taken[l] == 0.0) logs[l] = log(values[l]);
    }
    return hn::Load(d, logs);
}

}  // namespace zantir::math::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
