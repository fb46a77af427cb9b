#include "render/carve_cells.h"

// Before Highway, which it configures.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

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

// centreZ - sqrt(max(0, rr - dy²)) in every lane, kept from the float overflow as toCell does.
template <class V>
HWY_INLINE V FarSide(V dy, V cz, V rrv, V zero, V lowest) {
    auto radicand = rrv - dy * dy;
    radicand = hn::IfThenElse(zero < radicand, radicand, zero);  // as std::max(0.0, x)
    const auto depth = cz - hn::Sqrt(radicand);
    return hn::IfThenElse(depth < lowest, lowest, depth);
}

// A block whose squared distances all lie clearly inside or outside is decided and written
// side by side; a block with a cell near the rim is done cell by cell. Every value is computed
// for every cell of a block and kept only where the cell is inside: none of them can fault.
// The cells past the last whole block are one more block where loads and stores can be masked
// (AVX2 and AVX-512: the masked-off cells are neither read nor written), else one at a time.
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
            hn::StoreU(
                hn::DemoteTo(df, hn::IfThenElse(in, FarSide(dy, cz, rrv, zero, lowest), old)), df,
                cells + j);
        }
#if HWY_TARGET <= HWY_AVX2
        if (j < n) {
            const auto valid = hn::FirstN(d, static_cast<std::size_t>(n - j));
            const auto validCells = hn::FirstN(df, static_cast<std::size_t>(n - j));
            const auto dy = hn::MaskedLoad(valid, d, rowY + j) - cy;
            const auto old = hn::PromoteTo(d, hn::MaskedLoad(validCells, df, cells + j));
            const auto dz = old - cz;
            const auto s = dy * dy + dz * dz;
            const auto in = hn::And(valid, s < inside);
            if (hn::AllTrue(d, hn::Or(hn::Not(valid), hn::Or(in, s > outside)))) {
                if (!hn::AllFalse(d, in)) {
                    hn::BlendedStore(
                        hn::DemoteTo(df,
                                     hn::IfThenElse(in, FarSide(dy, cz, rrv, zero, lowest), old)),
                        validCells, df, cells + j);
                }
                return;
            }
        }
#endif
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

int carveReachWithin(const double* rowY, int n, double centreY, double radius, double rr) {
    using carve_detail::outsideByY;
    // |dy| never shrinks along the rows, and q = dy·dy rounded with it (rounding keeps order):
    // once a cell is outside by its y, so is every later one. The first such cell, by halving.
    int inside = 0;  // every cell before it may be inside
    int outside = n - 1;
    while (inside < outside) {
        const int middle = inside + (outside - inside) / 2;
        if (outsideByY(rowY[middle] - centreY, radius, rr)) {
            outside = middle;
        } else {
            inside = middle + 1;
        }
    }
    return outside;
}

#ifndef ZANTIR_VECTOR_CARVE
namespace {
void carvePlain(const double* rowY, float* cells, int n, double centreY, double centreZ,
                double radius, double rr) {
    for (int j = 0; j < n; ++j) {
        carve_detail::carveOne(rowY, cells, j, centreY, centreZ, radius, rr);
    }
}
}  // namespace
#endif

void carveCells(const double* rowY, float* cells, int n, double centreY, double centreZ,
                double radius, double rr) {
#ifdef ZANTIR_VECTOR_CARVE
    HWY_DYNAMIC_DISPATCH(CarveCells)(rowY, cells, n, centreY, centreZ, radius, rr);
#else
    carvePlain(rowY, cells, n, centreY, centreZ, radius, rr);
#endif
}

CarveKernel carveKernel() {
#ifdef ZANTIR_VECTOR_CARVE
    // Before the process's first dispatch the table's entry is the one that picks the target
    // at every call: pick it now.
    hwy::ChosenTarget& chosen = hwy::GetChosenTarget();
    if (!chosen.IsInitialized()) chosen.Update(hwy::SupportedTargets());
    return HWY_DISPATCH_TABLE(CarveCells)[chosen.GetIndex()];
#else
    return &carvePlain;
#endif
}

}  // namespace zantir
#endif
