#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/texture_map.h"

namespace zantir {

// Colours a point by its direction from the origin: columns follow the z component (column 0
// at z = -1), rows the x component (row 0 at x = -1); y is not used.
class SphericalMap final : public TextureMap {
  public:
    // Reading the file gives up when `stop` is raised (by default, the break key's request).
    SphericalMap(const std::string& fileName, Console& console, StopRequest stop = StopRequest());
    // The texture of a file whose bytes were read elsewhere (by rank 0 of an MPI job).
    SphericalMap(const std::string& fileName, std::vector<std::uint8_t> fileBytes,
                 Console& console);
    Color lookup(const Vec3& p) const override;
};

}  // namespace zantir
