#include "scene/parameter_check.h"

#include <cmath>
#include <initializer_list>

#include "geometry/screen_mapping.h"
#include "platform/fp_trap_mask.h"

namespace zantir {

namespace {

class Checker {
  public:
    explicit Checker(Console& console) : console(console) {}

    void require(bool condition, const char* keyword, const char* accepted) {
        if (condition) return;
        console.print(format("\n%s: %s", keyword, accepted));
        ok = false;
    }

    // Every real value: a finite number of sane magnitude. The comparison is the quiet one: an
    // ordered comparison with NaN raises the invalid-operation trap the run is armed with.
    void real(std::initializer_list<double> values, const char* keyword,
              double bound = kMaxMagnitude) {
        bool good = true;
        for (double v : values) good = good && std::islessequal(std::fabs(v), bound);
        require(good, keyword, "every value must be a finite number from -1e30 to 1e30");
    }
    void vec3(const Vec3& v, const char* keyword) { real({v.x, v.y, v.z}, keyword); }
    // A colour written as 1e30 is read as the float just above it.
    void color(const Color& c, const char* keyword) {
        real({c.r, c.g, c.b}, keyword, static_cast<float>(kMaxMagnitude));
    }

    bool ok = true;

  private:
    Console& console;
};

// Whether the window maps onto the pixels with finite, non-zero scales.
bool windowMaps(const SceneParams& p) {
    FpTrapMask mask;
    ScreenMapping m =
        p.viewFlags == 1
            ? ScreenMapping::fromCorners(p.width, p.height, p.topRight, p.bottomLeft)
            : ScreenMapping::fromCentre(p.width, p.height, p.center, p.realWidth, p.realHeight);
    Vec3 corner = m.inverse(Vec3{static_cast<double>(p.width), static_cast<double>(p.height), 0});
    return !mask.faulted() && std::isfinite(m.scaleX) && std::isfinite(m.scaleY) && m.scaleX != 0 &&
           m.scaleY != 0 && std::isfinite(corner.x) && std::isfinite(corner.y);
}

}  // namespace

bool checkParameters(const SceneParams& p, Console& console) {
    Checker check(console);
    check.require(!p.outputFile.empty(), "OUTPUT_TGAFILE", "the output image file must be named");
    check.require(p.width >= 1, "XWIDTH_PIXELS", "must be given, from 1 to 32767 pixels");
    check.require(p.height >= 1, "YWIDTH_PIXELS", "must be given, from 1 to 32767 pixels");

    check.vec3(p.topRight, "TOPRIGHT_CORNER");
    check.vec3(p.bottomLeft, "BOTTOMLEFT_CORNER");
    check.vec3(p.center, "CENTER_POSITION");
    check.real({p.realWidth}, "XWIDTH_REAL");
    check.real({p.realHeight}, "YWIDTH_REAL");
    check.real({p.juliaConstant.r, p.juliaConstant.i, p.juliaConstant.j, p.juliaConstant.k},
               "QUAT_CONSTANT");
    check.real({p.nearSurface}, "NEAR_SURFACE");
    check.real({p.nearQuality}, "NEAR_QUALITY");
    check.color(p.ambient, "COLOR_AMBIENT");
    check.color(p.diffuse, "COLOR_DIFFUSE");
    check.color(p.backgroundTop, "BACKGROUND_TOP");
    check.color(p.backgroundBottom, "BACKGROUND_BOTTOM");
    check.vec3(p.lightDirection, "LIGHT_DIRECTION");
    check.real({p.yaw}, "YAW_ANGLE");
    check.real({p.pitch}, "PITCH_ANGLE");
    check.real({p.roll}, "ROLL_ANGLE");
    const Quaternion& n = p.sliceNormal;
    check.real({n.r, n.i, n.j, n.k}, "SLICE_NORMAL");
    check.real({p.sliceOffset}, "SLICE_OFFSET");

    check.require(std::isgreater(p.nearSurface, 0.0), "NEAR_SURFACE", "must be above 0");
    // With a limit of 1 every point counts as inside, and no ray could ever leave the surface.
    check.require(p.maxIterations >= 2, "MAX_ITERATIONS", "must be from 2 to 32767");
    check.require(n.r != 0 || n.i != 0 || n.j != 0 || n.k != 0, "SLICE_NORMAL",
                  "must not be 0 0 0 0");
    check.require(p.antialias >= 1 && p.antialias <= 8, "ANTIALIAS", "must be from 1 to 8");

    // The window is examined only when exactly one form of it was given; the other
    // combinations are refused by setup itself.
    if (check.ok && p.viewFlags == 1) {
        check.require(p.topRight.x != p.bottomLeft.x && p.topRight.y != p.bottomLeft.y,
                      "TOPRIGHT_CORNER", "the corners must differ in x and in y");
    }
    if (check.ok && p.viewFlags == 2) {
        check.require(p.realWidth != 0, "XWIDTH_REAL", "must be given and not 0");
        check.require(p.realHeight != 0, "YWIDTH_REAL", "must be given and not 0");
    }
    if (check.ok && (p.viewFlags == 1 || p.viewFlags == 2)) {
        check.require(windowMaps(p), p.viewFlags == 1 ? "TOPRIGHT_CORNER" : "XWIDTH_REAL",
                      "the view window is too small to map onto the pixels");
    }
    return check.ok;
}

}  // namespace zantir
