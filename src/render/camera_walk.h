#pragma once

#include <cmath>

#include "fractal/estimate_scope.h"
#include "geometry/color.h"
#include "geometry/frame_change.h"
#include "geometry/quaternion.h"
#include "geometry/transform.h"
#include "geometry/vec3.h"
#include "render/camera.h"
#include "render/ray_walk.h"
#include "render/render_context.h"
#include "render/view_estimate.h"

namespace zantir {

// Where a ray of a camera met the surface.
struct RayHit {
    bool hit = false;
    Vec3 point;           // the refined surface point, view frame
    Quaternion gradient;  // the estimate's gradient there
    double distance = 0;  // from the ray's origin along its direction
};

// The search along one camera ray, cut wherever it needs an estimate, as RayWalk is for the
// parallel rays: it asks for the estimate of one point (question()) and goes on when the answer
// comes (answer()). Whoever answers, one ray at a time or many side by side, the ray takes the
// same points in the same order:
// - march: from where the ray enters the view, it advances by the estimate while the estimate
//   one step ahead (the probe's) stays above nearSurface and the ray is short of its end;
// - back-off: once the probe is that close, the current point moves back towards the origin
//   until it is clear of the surface;
// - bisection: the distance of the probe ahead of the current point moves by halving steps
//   towards where the estimate is nearSurface, and the last probe is the hit.
// A point at distance t is origin + direction * t, componentwise, taken to the world as
// estimateAt takes it. The walk touches nothing shared.
class CameraWalk {
  public:
    // `mapping` takes grid coordinates to the view plane; a walk without one walks given rays.
    CameraWalk(const RenderContext& context, const Transform& mapping, EstimateScope& scope);
    CameraWalk(const RenderContext& context, EstimateScope& scope);

    // Starts the ray of grid point (column, row) through the context's camera; once it is done,
    // colour() is the pixel's, shaded and seen through the fog. Needs the mapping.
    void begin(int column, int row);
    // Starts `ray` itself; once it is done, found() tells where it met the surface, and no
    // colour is made.
    void begin(const CameraRay& ray);

    // Whether the ray waits for the estimate of question().
    bool asking() const { return phase != Phase::Done; }
    // The world point (as a quaternion) whose estimate the ray waits for.
    const Quaternion& question() const { return asked; }
    // The estimate and gradient at question(); the ray goes on to its next question or its end.
    void answer(double estimate, const Quaternion& gradient);
    // True once every kStopPollMask + 1 calls, as RayWalk's.
    bool slow() { return (++work & kStopPollMask) == 0; }

    // The finished ray's hit, if any.
    const RayHit& found() const { return hit; }
    // The colour of the finished ray of a grid point.
    const Color& colour() const { return result; }
    // The ray walked: the fog of a miss or of found() starts where it enters the view.
    const CameraRay& ray() const { return line; }
    // Camera rays never carve the sweep buffer.
    bool carved() const { return false; }

  private:
    enum class Phase { First, March, BackOff, Bisect, Done };

    Vec3 pointAt(double t) const {
        return Vec3{line.origin.x + line.direction.x * t, line.origin.y + line.direction.y * t,
                    line.origin.z + line.direction.z * t};
    }
    void ask(const Vec3& point, Phase next);
    void march();
    void backOff();
    void bisect(const Quaternion& gradient);
    void finish();

    const RenderContext& context;
    const Transform* mapping;
    EstimateScope& scope;
    const double nearSurface;
    CameraRay line;
    int row = 0;
    bool shades = false;  // begun at a grid point: the end makes its colour
    Phase phase = Phase::Done;
    Quaternion asked;
    // t is the current point's distance along the ray, probeT the probe's; ahead is the probe's
    // distance beyond t while bisecting, where probe is its point.
    double t = 0, clearance = 0, probeT = 0, probeClearance = 0;
    double backOffStep = 0, ahead = 0, halvingStep = 0;
    long backOffSteps = 0;
    Vec3 probe;
    unsigned work = 0;
    RayHit hit;
    Color result;
};

inline void CameraWalk::answer(double d, const Quaternion& g) {
    switch (phase) {
        case Phase::First:
            clearance = d;
            probeT = t + clearance;
            ask(pointAt(probeT), Phase::March);
            return;
        case Phase::March:
            probeClearance = d;
            march();
            return;
        case Phase::BackOff:
            clearance = d;
            ++backOffSteps;
            backOff();
            return;
        case Phase::Bisect:
            probeClearance = d;
            bisect(g);
            return;
        case Phase::Done:
            return;
    }
}

inline void CameraWalk::ask(const Vec3& point, Phase next) {
    asked = worldQuaternion(context, worldFromView(*context.rotation, point));
    phase = next;
}

inline void CameraWalk::march() {
    // The probe's estimate is made even for a step that passes the end: the ray then misses.
    if (!(t < line.end)) {
        finish();
        return;
    }
    if (probeClearance > nearSurface) {
        t = probeT;
        clearance = probeClearance;
        probeT = t + clearance;
        // A step too small to move the ray: it is on the surface.
        if (probeT != t) {
            ask(pointAt(probeT), Phase::March);
            return;
        }
    }
    backOffStep = nearSurface;
    backOffSteps = 0;
    backOff();
}

inline void CameraWalk::backOff() {
    // Back towards the origin until clear of the surface, the step doubling after very many
    // steps, as the parallel march does.
    if (clearance < nearSurface) {
        if (backOffSteps >= kPlainBackOffSteps && backOffStep < kMaxBackOff) {
            backOffStep = backOffStep * 2;
        }
        const double backedOff = t - backOffStep;
        if (backedOff != t) {
            t = backedOff;
            ask(pointAt(t), Phase::BackOff);
            return;
        }
    }
    // Bisect the distance ahead of t towards where the estimate is nearSurface.
    ahead = clearance;
    halvingStep = clearance;
    probe = pointAt(t + ahead);
    ask(probe, Phase::Bisect);
}

inline void CameraWalk::bisect(const Quaternion& g) {
    if (std::fabs(probeClearance - nearSurface) > context.nearTolerance && halvingStep != 0) {
        halvingStep = halvingStep * kHalf;
        const double before = ahead;
        ahead = probeClearance <= nearSurface ? ahead - halvingStep : ahead + halvingStep;
        if (ahead != before) {
            probe = pointAt(t + ahead);
            ask(probe, Phase::Bisect);
            return;
        }
    }
    // The last probe is the last point asked: its gradient is the one passed now.
    hit.hit = true;
    hit.point = probe;
    hit.gradient = g;
    hit.distance = t + ahead;
    finish();
}

}  // namespace zantir
