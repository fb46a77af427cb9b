/*
 * Loads a texture through its base class and turns a point's direction into the two coordinates at
 * which the base class samples it.
 */
#include "image/spherical_map.h"

#include <utility>

namespace zantir {

SphericalMap::SphericalMap(const std::string& fileName, Console& console, StopRequest stop) {
    open(fileName, console, stop);
}

SphericalMap::SphericalMap(const std::string& fileName, std::vector<std::uint8_t> fileBytes,
                           Console& console) {
    adopt(fileName, std::move(fileBytes), console);
}

Color SphericalMap::lookup(const Vec3& p) const {
    const Vec3 n = normalised(p);  // the origin gives (0, 0, 0): the centre of the texture
    // Takes -1..1 to 0..1: n.z = 0.5 gives u = 0.75.
    const double u = (n.z + 1) / 2;
    const double v = (n.x + 1) / 2;
    return sample(u, v);
}

}  // namespace zantir
