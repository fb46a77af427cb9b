#include "render/ray_walk.h"

#include "geometry/frame_change.h"
#include "render/shading.h"

namespace zantir {

RayWalk::RayWalk(const RenderContext& context, SweepBuffer& sweep, const Transform& mapping,
                 EstimateScope& scope)
    : context(context),
      sweep(sweep),
      mapping(mapping),
      scope(scope),
      nearSurface(context.nearSurface),
      gridFromSweep(sweep.mapsWith(mapping)) {}

void RayWalk::begin(int c, int r) {
    column = c;
    row = r;
    work = 0;
    surface = false;
    hasAnswer = false;
    currentZ = sweep.startDepth(c, r);
    // A start at or below the back limit ends the march before it begins: the two opening
    // estimates would never be read, and for the finite points of the view they cannot fault,
    // so leaving them out changes nothing that can be seen. Nor is the ray's line needed then.
    if (currentZ > kBackLimit) {
        const Vec3 start = gridFromSweep ? sweep.viewPoint(c, r) : viewFromGrid(mapping, c, r);
        viewX = start.x;
        viewY = start.y;
        line = context.rotation->lineThrough(viewX, viewY);
        ask(currentZ, Phase::First);
    } else {
        miss();
    }
}

void RayWalk::takeMissColours(const Color* colours, int firstRow, int rows) {
    missColours = colours;
    missFirst = firstRow;
    missRows = rows;
}

void RayWalk::shadeProbe(const Quaternion& gradient) {
    const Vec3 view{viewX, viewY, askedZ};
    result = shade(context, view, line.at(askedZ), gradient, scope);
    surface = true;
    phase = Phase::Done;
}

void RayWalk::miss() {
    const int k = row - missFirst;
    result = k >= 0 && k < missRows ? missColours[k] : missColour(context, row);
    phase = Phase::Done;
}

}  // namespace zantir
