#pragma once

#include "geometry/vec3.h"

namespace zantir {

// A mapping between an outer coordinate system and the transform's own one.
class Transform {
  public:
    virtual ~Transform() = default;
    // Outer system to own system.
    virtual Vec3 forward(const Vec3& p) const = 0;
    // Own system to outer system.
    virtual Vec3 inverse(const Vec3& p) const = 0;
};

}  // namespace zantir
