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

HWY_BEFORE_NAMESPACE();
namespace zantir::math::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The error-free transformations of double_double.h, lane by lane.
template <class V>
HWY_INLINE void twoSumLanes(V a, V b, V& s, V& err) {
    s = a + b;
    const V bb = s - a;
    err = (a - (s - bb)) + (b - bb);
}

template <class V>
HWY_INLINE void fastTwoSumLanes(V a, V b, V& s, V& err) {
    s = a + b;
    err = b - (s - a);
}

template <class D, class V = hn::Vec<D>>
HWY_INLINE void twoProductLanes(D d, V a, V b, V& p, V& err) {
    const V splitter = hn::Set(d, 134217729.0);
    p = a * b;
    const V ca = splitter * a;
    const V aHigh = ca - (ca - a);
    const V aLow = a - aHigh;
    const V cb = splitter * b;
    const V bHigh = cb - (cb - b);
    const V bLow = b - bHigh;
    err = (((aHigh * bHigh - p) + aHigh * bLow) + aLow * bHigh) + aLow * bLow;
}

// log of every lane, rounded to the nearest double: the scalar fast stage's operations in its
// order, lane by lane, so that each lane it decides has the bits of log(); the lanes it cannot
// decide, and those that are not positive normal numbers, go through log() itself.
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
    const V mLow = m - mHigh;
    V zh, zl;
    twoSumLanes(mHigh * reciprocal - hn::Set(d, 1.0), mLow * reciprocal, zh, zl);

    const V kLog2High = k * hn::Set(d, kLn2High);
    const V kLog2Low = k * hn::Set(d, kLn2Low);

    V squareHigh, squareLow;
    twoProductLanes(d, zh, zh, squareHigh, squareLow);
    const V minusHalf = hn::Set(d, -0.5);
    const V halfSquareHigh = minusHalf * squareHigh;
    const V halfSquareLow = minusHalf * squareLow - zh * zl;
    const V q = hn::Set(d, 1.0 / 3) +
                zh * (hn::Set(d, -1.0 / 4) +
                      zh * (hn::Set(d, 1.0 / 5) +
                            zh * (hn::Set(d, -1.0 / 6) +
                                  zh * (hn::Set(d, 1.0 / 7) +
                                        zh * (hn::Set(d, -1.0 / 8) + zh * hn::Set(d, 1.0 / 9))))));
    const V cubic = squareHigh * zh * q + halfSquareLow;

    V uh, ul, vh, vl, wh, wl, sh, sl;
    fastTwoSumLanes(halfSquareHigh, cubic, uh, ul);
    fastTwoSumLanes(zh, uh, vh, vl);
    twoSumLanes(logHigh, vh, wh, wl);
    twoSumLanes(kLog2High, wh, sh, sl);
    const V low = sl + (wl + (vl + (ul + (kLog2Low + logLow + zl))));

    const V width = hn::Abs(sh) * hn::Set(d, kLogFastTestWidth);
    const V below = sh + (low - width);
    const V above = sh + (low + width);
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
