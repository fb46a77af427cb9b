// The estimator's arithmetic, written once for numbers and for vectors of them (L a lane
// adapter, Q a quaternion of L::Num; see geometry/quaternion_text-inl.h, which must be included
// in the same namespace before this). No include guard: included inside the namespace that
// uses it.

namespace text {

// One step of the orbit carried with its first and second derivatives, each from the values
// before the step, with the orbit point always the left factor:
//   z'' <- 2 (z'² + z·z''),  z' <- (2z)·z',  z <- z² + c.
template <class L, class Q>
inline void orbitStep(Q& z, Q& dz, Q& ddz, const Q& c) {
    const typename L::Num two = L::splat(2.0);
    const Q ddzNext = scaled<L>(two, sum<L>(square<L>(dz), product<L>(z, ddz)));
    dz = product<L>(scaled<L>(two, z), dz);
    ddz = ddzNext;
    z = sum<L>(square<L>(z), c);
}

// The final formulas from the end of an orbit: with r = |z|, r' = |dz| and l = ln r (r and r'
// not zero), the estimate r·l / (2r') is returned and the gradient
//   (1 + l)/(2r·r')·conj(dz)·z − r·l/(2r'³)·conj(ddz)·dz
// written to `gradient`, each product in the order written.
template <class L, class Q>
inline typename L::Num finalFormulas(const Q& z, const Q& dz, const Q& ddz, typename L::Num r,
                                     typename L::Num rd, typename L::Num l, Q& gradient) {
    using T = typename L::Num;
    const T two = L::splat(2.0);
    const T k = (L::splat(1.0) + l) / ((two * r) * rd);
    const T m = (r * l) / (((two * rd) * rd) * rd);
    const Q p = conjugateProduct<L>(dz, z);
    const Q q = conjugateProduct<L>(ddz, dz);
    gradient = Q{k * p.r - m * q.r, k * p.i - m * q.i, k * p.j - m * q.j, k * p.k - m * q.k};
    return (r * l) / (two * rd);
}

}  // namespace text
