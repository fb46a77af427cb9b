#pragma once

#include "geometry/transform.h"
#include "geometry/vec3.h"

namespace zantir {

// Between the view plane (outer system) and the pixels of the image (own system).
// Pixel y grows downward, view-plane y upward; pixel coordinates carry no half-pixel offset.
class ScreenMapping : public Transform {
  public:
    // The view window by its top-right and bottom-left corners.
    static ScreenMapping fromCorners(int width, int height, const Vec3& topRight,
                                     const Vec3& bottomLeft);
    // The view window by its centre and its width and height in view-plane units.
    static ScreenMapping fromCentre(int width, int height, const Vec3& center, double realWidth,
                                    double realHeight);

    Vec3 forward(const Vec3& p) const override;
    Vec3 inverse(const Vec3& p) const override;

    int halfWidth = 0;    // image width / 2, truncated
    int halfHeight = 0;   // image height / 2, truncated
    double scaleX = 0.0;  // pixels per view-plane unit along x
    double scaleY = 0.0;  // pixels per view-plane unit along y
    Vec3 center;          // view-plane point at pixel (halfWidth, halfHeight)
};

}  // namespace zantir
