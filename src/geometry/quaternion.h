#pragma once

namespace zantir {

// Real part first, then the i, j and k parts; Hamilton rules, so products do not commute.
struct Quaternion {
    double r = 0.0;
    double i = 0.0;
    double j = 0.0;
    double k = 0.0;
};

inline Quaternion operator+(const Quaternion& a, const Quaternion& b) {
    return {a.r + b.r, a.i + b.i, a.j + b.j, a.k + b.k};
}

inline Quaternion operator*(double s, const Quaternion& a) {
    return {s * a.r, s * a.i, s * a.j, s * a.k};
}

// Four-square formula; the real part is summed left to right.
inline Quaternion square(const Quaternion& a) {
    return {a.r * a.r - a.i * a.i - a.j * a.j - a.k * a.k, 2.0 * a.r * a.i, 2.0 * a.r * a.j,
            2.0 * a.r * a.k};
}

// The Hamilton product a·b by eight multiplications and one halving.
inline Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    double t1 = (a.k - a.j) * (b.j - b.k);
    double t2 = (a.r + a.i) * (b.r + b.i);
    double t3 = (a.r - a.i) * (b.j + b.k);
    double t4 = (a.k + a.j) * (b.r - b.i);
    double t5 = (a.k - a.i) * (b.i - b.j);
    double t6 = (a.k + a.i) * (b.i + b.j);
    double t7 = (a.r + a.j) * (b.r - b.k);
    double t8 = (a.r - a.j) * (b.r + b.k);
    double s = t6 + t7 + t8;
    double h = (t5 + s) * 0.5;
    return {t1 + h - t6, t2 + h - s, t3 + h - t8, t4 + h - t7};
}

// Summed in component order.
inline double normSquared(const Quaternion& a) {
    return a.r * a.r + a.i * a.i + a.j * a.j + a.k * a.k;
}

// conj(a)·b written out, each component a sum of four products taken left to right.
inline Quaternion conjugateProduct(const Quaternion& a, const Quaternion& b) {
    return {a.r * b.r + a.i * b.i + a.j * b.j + a.k * b.k,
            a.r * b.i - a.i * b.r - a.j * b.k + a.k * b.j,
            a.r * b.j + a.i * b.k - a.j * b.r - a.k * b.i,
            a.r * b.k - a.i * b.j + a.j * b.i - a.k * b.r};
}

}  // namespace zantir
