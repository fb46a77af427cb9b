// The error-free transformations of IEEE double arithmetic, with no fused multiply-add, written
// once for numbers and for vectors of them (L a lane adapter, math/scalar_lanes.h): each gives
// the rounded result and the exact error, so that high + low equals the exact value. No include
// guard: included inside the namespace that uses it.

namespace text {

template <class T>
struct TwoParts {
    T high;
    T low;
};

// a + b for any a, b.
template <class L>
inline TwoParts<typename L::Num> twoSum(typename L::Num a, typename L::Num b) {
    using T = typename L::Num;
    const T s = a + b;
    const T bb = s - a;
    const T err = (a - (s - bb)) + (b - bb);
    return {s, err};
}

// a + b for |a| >= |b| (or a = 0).
template <class L>
inline TwoParts<typename L::Num> fastTwoSum(typename L::Num a, typename L::Num b) {
    using T = typename L::Num;
    const T s = a + b;
    return {s, b - (s - a)};
}

// a·b, for products far from overflow and underflow.
template <class L>
inline TwoParts<typename L::Num> twoProduct(typename L::Num a, typename L::Num b) {
    using T = typename L::Num;
    // 2^27 + 1 splits a double into two 26-bit halves.
    const T splitter = L::splat(134217729.0);
    const T p = a * b;
    const T ca = splitter * a;
    const T aHigh = ca - (ca - a);
    const T aLow = a - aHigh;
    const T cb = splitter * b;
    const T bHigh = cb - (cb - b);
    const T bLow = b - bHigh;
    const T err = (((aHigh * bHigh - p) + aHigh * bLow) + aLow * bHigh) + aLow * bLow;
    return {p, err};
}

}  // namespace text
