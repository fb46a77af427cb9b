// The quaternion arithmetic, written once for numbers and for vectors of them: L is a lane
// adapter (math/scalar_lanes.h) and Q a quaternion of L::Num (members r, i, j, k). Included
// inside the namespace that uses it (that of a Highway target, for the vector code, whose
// functions must be compiled for that target), so it has no include guard and no includes.
// Every operation is written in its order of evaluation: the bits follow from the text.

namespace text {

template <class L, class Q>
inline Q sum(const Q& a, const Q& b) {
    return Q{a.r + b.r, a.i + b.i, a.j + b.j, a.k + b.k};
}

template <class L, class Q>
inline Q scaled(typename L::Num s, const Q& a) {
    return Q{s * a.r, s * a.i, s * a.j, s * a.k};
}

// Four-square formula; the real part is summed left to right, and 2·a.r is formed first.
template <class L, class Q>
inline Q square(const Q& a) {
    const typename L::Num twoR = L::splat(2.0) * a.r;
    return Q{((a.r * a.r - a.i * a.i) - a.j * a.j) - a.k * a.k, twoR * a.i, twoR * a.j, twoR * a.k};
}

// The Hamilton product a·b by eight multiplications and one halving.
template <class L, class Q>
inline Q product(const Q& a, const Q& b) {
    using T = typename L::Num;
    const T t1 = (a.k - a.j) * (b.j - b.k);
    const T t2 = (a.r + a.i) * (b.r + b.i);
    const T t3 = (a.r - a.i) * (b.j + b.k);
    const T t4 = (a.k + a.j) * (b.r - b.i);
    const T t5 = (a.k - a.i) * (b.i - b.j);
    const T t6 = (a.k + a.i) * (b.i + b.j);
    const T t7 = (a.r + a.j) * (b.r - b.k);
    const T t8 = (a.r - a.j) * (b.r + b.k);
    const T s = (t6 + t7) + t8;
    const T h = (t5 + s) * L::splat(0.5);
    return Q{(t1 + h) - t6, (t2 + h) - s, (t3 + h) - t8, (t4 + h) - t7};
}

// Summed in component order.
template <class L, class Q>
inline typename L::Num normSquared(const Q& a) {
    return ((a.r * a.r + a.i * a.i) + a.j * a.j) + a.k * a.k;
}

// conj(a)·b written out, each component a sum of four products taken left to right.
template <class L, class Q>
inline Q conjugateProduct(const Q& a, const Q& b) {
    return Q{((a.r * b.r + a.i * b.i) + a.j * b.j) + a.k * b.k,
             ((a.r * b.i - a.i * b.r) - a.j * b.k) + a.k * b.j,
             ((a.r * b.j + a.i * b.k) - a.j * b.r) - a.k * b.i,
             ((a.r * b.k - a.i * b.j) + a.j * b.i) - a.k * b.r};
}

// Each component where `mask` holds from `yes`, elsewhere from `no`.
template <class L, class Q>
inline Q select(typename L::Mask mask, const Q& yes, const Q& no) {
    return Q{L::select(mask, yes.r, no.r), L::select(mask, yes.i, no.i),
             L::select(mask, yes.j, no.j), L::select(mask, yes.k, no.k)};
}

template <class L, class Q>
inline Q zeroWhere(typename L::Mask mask, const Q& a) {
    return Q{L::zeroWhere(mask, a.r), L::zeroWhere(mask, a.i), L::zeroWhere(mask, a.j),
             L::zeroWhere(mask, a.k)};
}

}  // namespace text
