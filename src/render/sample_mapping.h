#pragma once

#include "geometry/screen_mapping.h"
#include "geometry/transform.h"

namespace zantir {

// Between the view plane and a grid of rays n times finer than the pixels: the n x n rays of
// pixel (px, py) sit at px + (i - (n - 1) / 2) / n, centred on the pixel's own view-plane point.
class SampleMapping : public Transform {
  public:
    SampleMapping(const ScreenMapping& screen, int samplesPerSide)
        : screen(screen), n(samplesPerSide), offset((samplesPerSide - 1) / 2.0) {}

    Vec3 forward(const Vec3& p) const override {
        Vec3 q = screen.forward(p);
        return Vec3{q.x * n + offset, q.y * n + offset, q.z};
    }
    Vec3 inverse(const Vec3& p) const override {
        return screen.inverse(Vec3{(p.x - offset) / n, (p.y - offset) / n, p.z});
    }

  private:
    const ScreenMapping& screen;
    double n;
    double offset;
};

}  // namespace zantir
