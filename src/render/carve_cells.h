#pragma once

#include <cfloat>
#include <cmath>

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

// carveCells for the instruction set picked when it is asked for: a band, carving millions of
// times, looks the dispatch up once instead of at every carve.
using CarveKernel = void (*)(const double* rowY, float* cells, int n, double centreY,
                             double centreZ, double radius, double rr);
CarveKernel carveKernel();

namespace carve_detail {

// The carve's test, sqrt(s) < r, is decided from s and rr = r·r without the square root
// unless s lies within a relative 2^-40 of rr (see insideSphere), or rr is tiny.
constexpr double kClearlyInside = 1.0 - 0x1p-40;
constexpr double kClearlyOutside = 1.0 + 0x1p-40;
constexpr double kLeastNormalSquare = 0x1p-1000;

// Whether a cell at view-plane distance dy from the centre is outside the sphere whatever its
// depth: exact, not estimated. With q = dy·dy rounded, the cell's squared distance s = q + dz·dz
// rounded is at least q (dz·dz rounded is at least 0, and rounding keeps order), or NaN. Where
// insideSphere compares with rr·kClearlyOutside, q above it puts s above it too, and
// insideSphere says outside without the root, as it does for NaN; where it takes the root,
// sqrt(s) >= sqrt(q) >= r (a correctly rounded root keeps order) says outside as well. A cell
// near the rim never qualifies: it is left to the test itself.
inline bool outsideByY(double dy, double r, double rr) {
    const double q = dy * dy;
    if (rr >= kLeastNormalSquare) return q > rr * kClearlyOutside;
    return std::sqrt(q) >= r;
}

}  // namespace carve_detail

// carveReach where the last of the n cells is outside by its y.
int carveReachWithin(const double* rowY, int n, double centreY, double radius, double rr);

// Where such a carve may stop: the cells from the index returned on (at most n) are outside the
// sphere by their view-plane y alone, each decided as carveCells would decide it. For rows in
// order from the centre: |rowY[j] − centreY| never shrinks as j grows. Inline up to the one
// test that settles it wherever the rows end within the radius, as with square pixels.
inline int carveReach(const double* rowY, int n, double centreY, double radius, double rr) {
    if (n == 0 || !carve_detail::outsideByY(rowY[n - 1] - centreY, radius, rr)) return n;
    return carveReachWithin(rowY, n, centreY, radius, rr);
}

}  // namespace zantir
