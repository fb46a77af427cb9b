#pragma once

#include <optional>

#include "geometry/quaternion.h"
#include "geometry/vec3.h"

namespace zantir {

// The three-dimensional hyperplane of quaternion space that the image shows: a world point
// (x, y, z) is the quaternion x·e1 + y·e2 + z·e3 + offset·normal. e1, e2 and e3 are the real, i
// and j axes turned by the smallest rotation that takes the k axis to the unit normal; for the
// normal -k, the reflection that keeps e1 and e2 and negates e3.
struct SliceFrame {
    Quaternion e1{1.0, 0.0, 0.0, 0.0};
    Quaternion e2{0.0, 1.0, 0.0, 0.0};
    Quaternion e3{0.0, 0.0, 1.0, 0.0};
    Quaternion normal{0.0, 0.0, 0.0, 1.0};
    double offset = 0.0;

    // The frame of a normal of any non-zero length and an offset along it; none for a zero
    // normal. Expects finite values.
    static std::optional<SliceFrame> from(const Quaternion& normal, double offset);

    // The slice k = 0: normal exactly (0, 0, 0, 1) and offset 0. Rendering takes the plain path
    // for it, so that its images keep every bit.
    bool isDefault() const;

    // x·e1 + y·e2 + z·e3 + offset·normal, each component summed in that order. Inline: every
    // estimate of a slice asks it.
    Quaternion point(const Vec3& w) const {
        return Quaternion{w.x * e1.r + w.y * e2.r + w.z * e3.r + offset * normal.r,
                          w.x * e1.i + w.y * e2.i + w.z * e3.i + offset * normal.i,
                          w.x * e1.j + w.y * e2.j + w.z * e3.j + offset * normal.j,
                          w.x * e1.k + w.y * e2.k + w.z * e3.k + offset * normal.k};
    }

    // A four-dimensional gradient projected on the hyperplane, in (e1, e2, e3).
    Vec3 project(const Quaternion& gradient) const;
};

// The normal scaled to length 1 (its largest component first brought to 1, so that tiny and
// huge normals keep their direction); zero stays zero.
Quaternion unitQuaternion(const Quaternion& q);

}  // namespace zantir
