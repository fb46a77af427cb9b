#include "render/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/correct_trig.h"

namespace zantir {

namespace {

// The depths between which the scene lies (the parallel rays' start and back limit).
constexpr double kFrontDepth = 2.5;
constexpr double kBackDepth = -2.5;
// Successive lens points turn by the golden angle: n points spread evenly over the disc for
// every n, with no two rays of a pixel alike.
constexpr double kGoldenAngle = 2.399963229728653;

}  // namespace

Camera::Camera(const ScreenMapping& screen, int imageWidth, double fovDegrees, double aperture,
               double focus, int samplesPerSide)
    : aperture(aperture), focus(focus), samplesPerSide(samplesPerSide) {
    const double halfAngle = fovDegrees * (std::numbers::pi / 360);
    const double windowWidth = imageWidth / std::fabs(screen.scaleX);
    const double distance = windowWidth / 2 * math::cos(halfAngle) / math::sin(halfAngle);
    eyePoint = Vec3{screen.center.x, screen.center.y, distance};
    const int points = samplesPerSide * samplesPerSide;
    for (int k = 0; k < points && k < kMaxLensPoints; ++k) {
        const double radius = aperture * std::sqrt((k + 0.5) / points);
        const double angle = k * kGoldenAngle;
        lens[static_cast<std::size_t>(k)] =
            Vec3{radius * math::cos(angle), radius * math::sin(angle), 0.0};
    }
}

CameraRay Camera::within(const Vec3& origin, const Vec3& direction) {
    CameraRay ray;
    ray.origin = origin;
    ray.direction = direction;
    // The direction always has a negative z: every point of the window and of the plane of
    // focus lies in front of the eye.
    const double perDepth = -direction.z;
    ray.start = std::max(0.0, (ray.origin.z - kFrontDepth) / perDepth);
    ray.end = std::min((ray.origin.z - kBackDepth) / perDepth, ray.start + kMaxTravel);
    return ray;
}

CameraRay Camera::pinholeRay(const Vec3& viewPoint) const {
    return within(eyePoint, normalised(Vec3{viewPoint.x - eyePoint.x, viewPoint.y - eyePoint.y,
                                            0.0 - eyePoint.z}));
}

CameraRay Camera::ray(const Vec3& viewPoint, int column, int row) const {
    const CameraRay pinhole = pinholeRay(viewPoint);
    if (aperture == 0) return pinhole;
    // The pinhole ray meets the plane of focus here; the lens ray aims at the same point.
    const Vec3& direction = pinhole.direction;
    const double reach = focus / -direction.z;
    const Vec3 sharp{eyePoint.x + direction.x * reach, eyePoint.y + direction.y * reach,
                     eyePoint.z + direction.z * reach};
    const int k = (row % samplesPerSide) * samplesPerSide + column % samplesPerSide;
    const Vec3& offset = lens[static_cast<std::size_t>(k)];
    const Vec3 origin{eyePoint.x + offset.x, eyePoint.y + offset.y, eyePoint.z};
    return within(origin,
                  normalised(Vec3{sharp.x - origin.x, sharp.y - origin.y, sharp.z - origin.z}));
}

}  // namespace zantir
