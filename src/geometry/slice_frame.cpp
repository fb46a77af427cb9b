#include "geometry/slice_frame.h"

#include <algorithm>
#include <cmath>

namespace zantir {

namespace {

double dot4(const Quaternion& a, const Quaternion& b) {
    return a.r * b.r + a.i * b.i + a.j * b.j + a.k * b.k;
}

}  // namespace

Quaternion unitQuaternion(const Quaternion& q) {
    double largest = std::max(std::max(std::fabs(q.r), std::fabs(q.i)),
                              std::max(std::fabs(q.j), std::fabs(q.k)));
    if (largest == 0) return Quaternion{};
    Quaternion s{q.r / largest, q.i / largest, q.j / largest, q.k / largest};
    double length = std::sqrt(dot4(s, s));
    return Quaternion{s.r / length, s.i / length, s.j / length, s.k / length};
}

std::optional<SliceFrame> SliceFrame::from(const Quaternion& normal, double offset) {
    Quaternion n = unitQuaternion(normal);
    if (n.r == 0 && n.i == 0 && n.j == 0 && n.k == 0) return std::nullopt;
    SliceFrame frame;
    frame.normal = n;
    frame.offset = offset;
    double across = n.r * n.r + n.i * n.i + n.j * n.j;  // 1 - k², without its cancellation
    if (across == 0) {
        if (n.k < 0) frame.e3 = Quaternion{0.0, 0.0, -1.0, 0.0};
        return frame;
    }
    // The rotation in the plane of k and n: v - ((k + n)·v / (1 + k·n)) (k + n) + 2 (k·v) n.
    // The real, i and j axes have k·v = 0. For n near -k, 1 + n.k cancels; there it is
    // across / (1 - n.k) instead.
    double onePlusK = n.k >= 0 ? 1.0 + n.k : across / (1.0 - n.k);
    Quaternion m{n.r, n.i, n.j, 1.0 + n.k};
    if (n.k < 0) m.k = onePlusK;
    auto turned = [&](const Quaternion& axis, double component) {
        double f = component / onePlusK;
        return Quaternion{axis.r - f * m.r, axis.i - f * m.i, axis.j - f * m.j, axis.k - f * m.k};
    };
    frame.e1 = turned(Quaternion{1.0, 0.0, 0.0, 0.0}, n.r);
    frame.e2 = turned(Quaternion{0.0, 1.0, 0.0, 0.0}, n.i);
    frame.e3 = turned(Quaternion{0.0, 0.0, 1.0, 0.0}, n.j);
    return frame;
}

bool SliceFrame::isDefault() const {
    return normal.r == 0 && normal.i == 0 && normal.j == 0 && normal.k == 1 && offset == 0;
}

Vec3 SliceFrame::project(const Quaternion& g) const {
    return Vec3{dot4(g, e1), dot4(g, e2), dot4(g, e3)};
}

}  // namespace zantir
