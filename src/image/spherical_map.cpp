#include "image/spherical_map.h"

namespace zantir {

SphericalMap::SphericalMap(const std::string& fileName, Console& console, StopRequest stop) {
    open(fileName, console, stop);
}

Color SphericalMap::lookup(const Vec3& p) const {
    const Vec3 n = normalised(p);  // the origin gives (0, 0, 0): the centre of the texture
    const double u = (n.z + 1) / 2;
    const double v = (n.x + 1) / 2;
    return sample(u, v);
}

}  // namespace zantir
