#pragma once

#include <array>

#include "geometry/screen_mapping.h"
#include "geometry/vec3.h"

namespace zantir {

// One ray of the perspective camera, in the view frame: it is marched from `start` to `end`,
// distances along the unit `direction` from `origin`.
struct CameraRay {
    Vec3 origin;
    Vec3 direction;
    double start = 0.0;  // where the ray enters the view volume (depth 2.5), or 0 inside it
    double end = 0.0;    // where it leaves it at the back (depth -2.5), or start + kMaxTravel
};

// A perspective camera: the eye stands on the view axis behind the view window's centre, at
// the distance from which the window's width spans the field of view; the window lies in the
// plane of depth 0, so it frames the shape as the parallel projection does. With an aperture
// the rays leave a thin lens round the eye instead and meet again in the plane of focus.
class Camera {
  public:
    // The largest number of lens points: one per antialiasing ray, at most 8 x 8.
    static constexpr int kMaxLensPoints = 64;
    // How far a ray that never reaches the back of the view is followed (view-plane units).
    static constexpr double kMaxTravel = 20.0;

    // `fovDegrees` above 0 and below 180; `aperture` the lens radius (view-plane units, 0 for
    // a pinhole), `focus` the distance of the sharp plane in front of the eye along the view
    // axis, `samplesPerSide` the antialiasing rays per pixel side.
    Camera(const ScreenMapping& screen, int imageWidth, double fovDegrees, double aperture,
           double focus, int samplesPerSide);

    // The ray through view-plane point `viewPoint` of grid point (column, row): its lens point
    // follows from the ray's place among its pixel's rays, so the same ray always gets the same.
    CameraRay ray(const Vec3& viewPoint, int column, int row) const;
    // The ray through `viewPoint` from the eye itself, the lens's centre.
    CameraRay pinholeRay(const Vec3& viewPoint) const;

    const Vec3& eye() const { return eyePoint; }

  private:
    // The ray from `origin` along the unit `direction`, with its start and end in the view.
    static CameraRay within(const Vec3& origin, const Vec3& direction);

    Vec3 eyePoint;
    double aperture = 0.0;
    double focus = 0.0;
    int samplesPerSide = 1;
    std::array<Vec3, kMaxLensPoints> lens{};  // offsets on the lens, by ray of the pixel
};

}  // namespace zantir
