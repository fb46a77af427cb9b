#pragma once

#include <string>

#include "image/texture_map.h"

namespace zantir {

// Colours a point by its direction from the origin: columns follow the z component (column 0
// at z = -1), rows the x component (row 0 at x = -1); y is not used.
class SphericalMap final : public TextureMap {
  public:
    // Reading the file gives up when `stop` is raised (by default, the break key's request).
    SphericalMap(const std::string& fileName, Console& console, StopRequest stop = StopRequest());
    Color lookup(const Vec3& p) const override;
};

}  // namespace zantir
