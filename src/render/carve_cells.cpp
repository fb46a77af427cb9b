#include "render/carve_cells.h"

// Before Highway, which it configures.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "math/vector_targets.h"

// Highway compiles this file once for every instruction set: the plain part only once.
#ifndef ZANTIR_CARVE_CELLS_PLAIN
#define ZANTIR_CARVE_CELLS_PLAIN
namespace zantir {
namespace carve_detail {

// Whether sqrt(s) < r, the carve's test, decided from s and rr = r·r (both rounded) without
// the square root unless s lies within a relative 2^-40 of rr. Outside that band the rounding
// of rr, of its scaling and of the square root (a few units of 2^-53 together) cannot turn the
// comparison, so each decision is the one the square root gives. A tiny rr takes the root.
constexpr double kClearlyInside = 1.0 - 0x1p-40;
constexpr double kClearlyOutside = 1.0 + 0x1p-40;
constexpr double kLeastNormalSquare = 0x1p-1000;

inline bool insideSphere(double s, double r, double rr) {
    if (rr >= kLeastNormalSquare) {
        if (s < rr * kClearlyInside) return true;
        if (s > rr * kClearlyOutside) return false;
    }
    return std::sqrt(s) < r;
}

inline void carveOne(const double* rowY, float* cells, int j, double centreY, double centreZ,
                     double radius, double rr) {
    double dy = rowY[j] - centreY;
    double dz = cells[j] - centreZ;
    if (insideSphere(dy * dy + dz * dz, radius, rr)) {
        // Rounding can leave the radicand a hair below 0 at the sphere's rim.
        double radicand = std::max(0.0, rr - dy * dy);
        cells[j] = toCell(centreZ - std::sqrt(radicand));
    }
}

}  // namespace carve_detail
}  // namespace zantir
#endif

#if defined(ZANTIR_HAVE_HWY)
#define ZANTIR_VECTOR_CARVE 1
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/carve_cells.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace zantir {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// A block whose squared distances all lie clearly inside or outside is decided and written
// side by side; a block with a cell near the rim is done cell by cell. Every value is computed
// for every cell of a block and kept only where the cell is inside: none of them can fault.
void CarveCells(const double* rowY, float* cells, int n, double centreY, double centreZ,
                double radius, double rr) {
    using namespace carve_detail;
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int j = 0;
    if (lanes > 1 && rr >= kLeastNormalSquare) {
        const auto cy = hn::Set(d, centreY);
        const auto cz = hn::Set(d, centreZ);
        const auto rrv = hn::Set(d, rr);
        const auto inside = hn::Set(d, rr * kClearlyInside);
        const auto outside = hn::Set(d, rr * kClearlyOutside);
        const auto zero = hn::Zero(d);
        const auto lowest = hn::Set(d, -static_cast<double>(FLT_MAX));
        for (; j + lanes <= n; j += lanes) {
            const auto dy = hn::LoadU(d, rowY + j) - cy;
            const auto old = hn::PromoteTo(d, hn::LoadU(df, cells + j));
            const auto dz = old - cz;
            const auto s = dy * dy + dz * dz;
            const auto in = s < inside;
            if (!hn::AllTrue(d, hn::Or(in, s > outside))) {
                for (int i = j; i < j + lanes; ++i) {
                    carveOne(rowY, cells, i, centreY, centreZ, radius, rr);
                }
                continue;
            }
            if (hn::AllFalse(d, in)) continue;
            auto radicand = rrv - dy * dy;
            radicand = hn::IfThenElse(zero < radicand, radicand, zero);  // as std::max(0.0, x)
            auto depth = cz - hn::Sqrt(radicand);
            depth = hn::IfThenElse(depth < lowest, lowest, depth);
            hn::StoreU(hn::DemoteTo(df, hn::IfThenElse(in, depth, old)), df, cells + j);
        }
    }
    for (; j < n; ++j) carveOne(rowY, cells, j, centreY, centreZ, radius, rr);
}

}  // namespace HWY_NAMESPACE
}  // namespace zantir
HWY_AFTER_NAMESPACE();
#endif

#if !defined(ZANTIR_VECTOR_CARVE) || HWY_ONCE
namespace zantir {

#ifdef ZANTIR_VECTOR_CARVE
HWY_EXPORT(CarveCells);
#endif

void carveCells(const double* rowY, float* cells, int n, double centreY, double centreZ,
                double radius, double rr) {
#ifdef ZANTIR_VECTOR_CARVE
    HWY_DYNAMIC_DISPATCH(CarveCells)(rowY, cells, n, centreY, centreZ, radius, rr);
#else
    for (int j = 0; j < n; ++j) {
        carve_detail::carveOne(rowY, cells, j, centreY, centreZ, radius, rr);
    }
#endif
}

}  // namespace zantir
#endif
