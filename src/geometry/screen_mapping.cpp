/*
 * Maps view-plane points to pixels and back through a centre and one scale per axis, which either
 * factory sets.
 */
#include "geometry/screen_mapping.h"

namespace zantir {

ScreenMapping ScreenMapping::fromCorners(int width, int height, const Vec3& topRight,
                                         const Vec3& bottomLeft) {
    ScreenMapping m;
    // Integer division: a width of 5 gives 2, so center falls on column 2.
    m.halfWidth = width / 2;
    m.halfHeight = height / 2;
    m.center = Vec3{(topRight.x + bottomLeft.x) / 2, (topRight.y + bottomLeft.y) / 2,
                    (topRight.z + bottomLeft.z) / 2};
    // Corners sharing an x or y would divide by zero here.
    m.scaleX = width / (topRight.x - bottomLeft.x);
    m.scaleY = height / (topRight.y - bottomLeft.y);
    return m;
}

ScreenMapping ScreenMapping::fromCentre(int width, int height, const Vec3& center, double realWidth,
                                        double realHeight) {
    ScreenMapping m;
    m.halfWidth = width / 2;
    m.halfHeight = height / 2;
    m.center = center;
    m.scaleX = width / realWidth;
    m.scaleY = height / realHeight;
    return m;
}

// With 800x600 pixels over 4x3 units centred on 0, (1, 1) goes to (600, 100).
Vec3 ScreenMapping::forward(const Vec3& p) const {
    return Vec3{halfWidth + scaleX * (p.x - center.x), halfHeight - scaleY * (p.y - center.y), p.z};
}

// A grid point with z 0 lands at center.z.
Vec3 ScreenMapping::inverse(const Vec3& p) const {
    return Vec3{center.x + (p.x - halfWidth) / scaleX, center.y + (halfHeight - p.y) / scaleY,
                center.z + p.z};
}

}  // namespace zantir
