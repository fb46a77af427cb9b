/*
 * Follows the orbit on squared norms, keeping the smallest, and takes its root only on return.
 */
#include "fractal/orbit_trap.h"

#include <algorithm>
#include <cmath>

namespace zantir {

OrbitValues orbitValues(const Quaternion& start, const Quaternion& c, int maxIterations,
                        double bailout) {
    Quaternion z = start;
    double norm2 = normSquared(z);
    double smallest = norm2;
    for (int n = 0; n < maxIterations; ++n) {
        if (norm2 > bailout) {
            // log |z| = log |z|^2 / 2 > 0, as the bailout is far above 1.
            const double logModulus = std::log(norm2) / 2;
            // With norm2 = e^4 at n = 3, logModulus is 2 and the count 4 - 1 = 3.
            return OrbitValues{std::sqrt(smallest), n + 1 - std::log2(logModulus)};
        }
        z = square(z) + c;
        norm2 = normSquared(z);
        smallest = std::min(smallest, norm2);
    }
    // An orbit that passes the bailout on the last squaring also ends here, as that norm is not
    // tested.
    return OrbitValues{std::sqrt(smallest), static_cast<double>(maxIterations)};
}

}  // namespace zantir
