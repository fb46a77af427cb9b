// The fast stage of the correctly rounded logarithm after the reduction, written once for
// numbers and for vectors of them (L a lane adapter, math/scalar_lanes.h). Needs log_table.h
// and math/error_free_text-inl.h included in the same namespace before it; no include guard:
// included inside the namespace that uses it.

namespace text {

// For x = 2^k·m, m's high half mHigh (its significand cut after 31 bits), and the table's r and
// −log r = logHigh + logLow at m's index: the bounds below and above of the rounding test,
// which give log x, correctly rounded, where they are equal.
template <class L>
inline void logFastStage(typename L::Num k, typename L::Num m, typename L::Num mHigh,
                         typename L::Num reciprocal, typename L::Num logHigh,
                         typename L::Num logLow, typename L::Num& below, typename L::Num& above) {
    using T = typename L::Num;
    const T mLow = m - mHigh;
    const auto z = twoSum<L>(mHigh * reciprocal - L::splat(1.0), mLow * reciprocal);

    const T kLog2High = k * L::splat(kLn2High);
    const T kLog2Low = k * L::splat(kLn2Low);

    const T zh = z.high;
    const auto square = twoProduct<L>(zh, zh);
    const T halfSquareHigh = L::splat(-0.5) * square.high;
    const T halfSquareLow = L::splat(-0.5) * square.low - zh * z.low;
    const T q = L::splat(1.0 / 3) +
                zh * (L::splat(-1.0 / 4) +
                      zh * (L::splat(1.0 / 5) +
                            zh * (L::splat(-1.0 / 6) +
                                  zh * (L::splat(1.0 / 7) +
                                        zh * (L::splat(-1.0 / 8) + zh * L::splat(1.0 / 9))))));
    const T cubic = square.high * zh * q + halfSquareLow;

    const auto u = fastTwoSum<L>(halfSquareHigh, cubic);
    const auto v = fastTwoSum<L>(zh, u.high);
    const auto w = twoSum<L>(logHigh, v.high);
    const auto s = twoSum<L>(kLog2High, w.high);
    const T low = s.low + (w.low + (v.low + (u.low + (kLog2Low + logLow + z.low))));

    // s.high is never zero or NaN here, where the two adapters' |x| agree.
    const T width = L::abs(s.high) * L::splat(kLogFastTestWidth);
    below = s.high + (low - width);
    above = s.high + (low + width);
}

}  // namespace text
