#pragma once

#include "math/scalar_lanes.h"

namespace zantir {

// Real part first, then the i, j and k parts; Hamilton rules, so products do not commute.
struct Quaternion {
    double r = 0.0;
    double i = 0.0;
    double j = 0.0;
    double k = 0.0;
};

#include "geometry/quaternion_text-inl.h"  // IWYU pragma: export

inline Quaternion operator+(const Quaternion& a, const Quaternion& b) {
    return text::sum<ScalarLanes>(a, b);
}

inline Quaternion operator*(double s, const Quaternion& a) {
    return text::scaled<ScalarLanes>(s, a);
}

inline Quaternion square(const Quaternion& a) {
    return text::square<ScalarLanes>(a);
}

inline Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return text::product<ScalarLanes>(a, b);
}

inline double normSquared(const Quaternion& a) {
    return text::normSquared<ScalarLanes>(a);
}

inline Quaternion conjugateProduct(const Quaternion& a, const Quaternion& b) {
    return text::conjugateProduct<ScalarLanes>(a, b);
}

}  // namespace zantir
