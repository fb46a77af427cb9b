#pragma once

#include <cmath>

namespace zantir {

// A point, direction, normal or gradient in three dimensions.
struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Component by component, each a single rounding.
inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

inline Vec3 operator*(const Vec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}

inline double dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline double length(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Divides by the Euclidean length; a vector of length exactly 0 becomes the zero vector.
inline Vec3 normalised(const Vec3& v) {
    double len = length(v);
    if (len == 0.0) return Vec3{};
    return Vec3{v.x / len, v.y / len, v.z / len};
}

}  // namespace zantir
