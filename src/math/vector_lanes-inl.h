// The lane adapter of Highway vectors (see math/scalar_lanes.h), for the targets of Highway's
// dynamic dispatch: included once per target, inside its namespace.
#if defined(ZANTIR_MATH_VECTOR_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZANTIR_MATH_VECTOR_LANES_INL_H_
#undef ZANTIR_MATH_VECTOR_LANES_INL_H_
#else
#define ZANTIR_MATH_VECTOR_LANES_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zantir::HWY_NAMESPACE {

// Every operation is the IEEE operation of each lane, so a text instantiated with this adapter
// gives in every lane the bits that ScalarLanes gives (no fused multiply-add is ever formed).
template <class D>
struct VectorLanes {
    using Num = hwy::HWY_NAMESPACE::Vec<D>;
    using Mask = hwy::HWY_NAMESPACE::Mask<D>;

    static HWY_INLINE Num splat(double x) { return hwy::HWY_NAMESPACE::Set(D(), x); }
    static HWY_INLINE Num select(Mask mask, Num yes, Num no) {
        return hwy::HWY_NAMESPACE::IfThenElse(mask, yes, no);
    }
    static HWY_INLINE Num zeroWhere(Mask mask, Num x) {
        return hwy::HWY_NAMESPACE::IfThenZeroElse(mask, x);
    }
    static HWY_INLINE Num sqrt(Num x) { return hwy::HWY_NAMESPACE::Sqrt(x); }
    static HWY_INLINE Num abs(Num x) { return hwy::HWY_NAMESPACE::Abs(x); }
    static HWY_INLINE bool anyTrue(Mask mask) { return !hwy::HWY_NAMESPACE::AllFalse(D(), mask); }
};

}  // namespace zantir::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
