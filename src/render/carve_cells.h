#pragma once

#include <cfloat>

namespace zantir {

// A depth as a cell holds it: one far below the back limit stays far below it, and only its
// float overflow is avoided.
inline float toCell(double depth) {
    if (depth < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(depth);
}

// The cells of one sphere carve: for j = 0 to n - 1, the neighbour at view-plane y rowY[j] and
// depth cells[j] inside the sphere of radius `radius` (rr = radius · radius) around
// (centreY, centreZ) moves to where its ray leaves the sphere on the far side. Each decision
// and each value is computed in this order, in doubles: the distance's square root compared
// with the radius, then centreZ − sqrt(rr − dy²) stored as a float. Several cells at a time
// where the machine has a vector unit.
void carveCells(const double* rowY, float* cells, int n, double centreY, double centreZ,
                double radius, double rr);

// Where such a carve may stop: the cells from the index returned on (at most n) are outside the
// sphere by their view-plane y alone, each decided as carveCells would decide it. For rows in
// order from the centre: |rowY[j] − centreY| never shrinks as j grows.
int carveReach(const double* rowY, int n, double centreY, double radius, double rr);

}  // namespace zantir
