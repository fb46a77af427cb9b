#include "fractal/distance_estimate.h"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "math/correct_log.h"

namespace zantir {
namespace {

constexpr double kBailout = 10000.0;
constexpr int kFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Unmasks the three fatal traps as the program does, and puts the whole environment back.
class EnabledTraps {
  public:
    EnabledTraps() {
        std::fegetenv(&saved);
        std::feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(kFaults);
    }
    ~EnabledTraps() { std::fesetenv(&saved); }
    EnabledTraps(const EnabledTraps&) = delete;
    EnabledTraps& operator=(const EnabledTraps&) = delete;

  private:
    std::fenv_t saved;
};

// The estimator's arithmetic written out once more, in the same order, on plain arrays, with
// nothing masked: the tests of faults and their mends compare against it.
using Q4 = std::array<double, 4>;

Q4 refSquare(const Q4& a) {
    return {a[0] * a[0] - a[1] * a[1] - a[2] * a[2] - a[3] * a[3], 2 * a[0] * a[1], 2 * a[0] * a[2],
            2 * a[0] * a[3]};
}

Q4 refProduct(const Q4& a, const Q4& b) {
    double t1 = (a[3] - a[2]) * (b[2] - b[3]);
    double t2 = (a[0] + a[1]) * (b[0] + b[1]);
    double t3 = (a[0] - a[1]) * (b[2] + b[3]);
    double t4 = (a[3] + a[2]) * (b[0] - b[1]);
    double t5 = (a[3] - a[1]) * (b[1] - b[2]);
    double t6 = (a[3] + a[1]) * (b[1] + b[2]);
    double t7 = (a[0] + a[2]) * (b[0] - b[3]);
    double t8 = (a[0] - a[2]) * (b[0] + b[3]);
    double s = t6 + t7 + t8;
    double h = (t5 + s) * 0.5;
    return {t1 + h - t6, t2 + h - s, t3 + h - t8, t4 + h - t7};
}

double refNorm2(const Q4& a) {
    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3];
}

// conj(a)·b by the four sums the estimate forms.
Q4 refConjProduct(const Q4& a, const Q4& b) {
    return {a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3],
            a[0] * b[1] - a[1] * b[0] - a[2] * b[3] + a[3] * b[2],
            a[0] * b[2] + a[1] * b[3] - a[2] * b[0] - a[3] * b[1],
            a[0] * b[3] - a[1] * b[2] + a[2] * b[1] - a[3] * b[0]};
}

struct Orbit {
    int n = 1;
    Q4 z{}, dz{1, 0, 0, 0}, ddz{};
};

Orbit refOrbit(const Q4& start, const Q4& c, int limit, double bailout) {
    Orbit o;
    o.z = start;
    while (o.n < limit) {
        if (refNorm2(o.z) >= bailout) break;
        ++o.n;
        Q4 sq = refSquare(o.dz), zd = refProduct(o.z, o.ddz);
        Q4 ddz{2 * (sq[0] + zd[0]), 2 * (sq[1] + zd[1]), 2 * (sq[2] + zd[2]), 2 * (sq[3] + zd[3])};
        Q4 z2{2 * o.z[0], 2 * o.z[1], 2 * o.z[2], 2 * o.z[3]};
        o.dz = refProduct(z2, o.dz);
        o.ddz = ddz;
        Q4 zz = refSquare(o.z);
        o.z = Q4{zz[0] + c[0], zz[1] + c[1], zz[2] + c[2], zz[3] + c[3]};
    }
    return o;
}

double refEstimate(const Q4& start, const Q4& c, Q4& grad, int limit, double bailout) {
    Orbit o = refOrbit(start, c, limit, bailout);
    double r = std::sqrt(refNorm2(o.z));
    double rd = std::sqrt(refNorm2(o.dz));
    if (r == 0 || rd == 0) {
        grad = Q4{};
        return 0;
    }
    double l = math::log(r);
    double k = (1 + l) / ((2 * r) * rd);
    double m = (r * l) / (((2 * rd) * rd) * rd);
    Q4 p = refConjProduct(o.dz, o.z), q = refConjProduct(o.ddz, o.dz);
    for (int i = 0; i < 4; ++i) grad[i] = k * p[i] - m * q[i];
    return o.n == limit ? 0 : (r * l) / (2 * rd);
}

// The reference with the traps masked; says whether the plain arithmetic faults.
bool refFaults(const Q4& start, const Q4& c, Q4& grad, double& result, int limit, double bailout) {
    std::fenv_t env;
    std::feholdexcept(&env);
    result = refEstimate(start, c, grad, limit, bailout);
    bool faulted = std::fetestexcept(kFaults) != 0;
    std::fesetenv(&env);
    return faulted;
}

Q4 toArray(const Quaternion& q) {
    return {q.r, q.i, q.j, q.k};
}
Quaternion toQuaternion(const Q4& a) {
    return {a[0], a[1], a[2], a[3]};
}

double estimate(const Q4& start, const Q4& c, Q4& grad, int limit, double bailout = kBailout) {
    Quaternion g{7, 7, 7, 7};
    double d = distanceEstimate(toQuaternion(start), toQuaternion(c), g, limit, bailout);
    grad = toArray(g);
    return d;
}

bool finite(const Q4& a) {
    for (double x : a)
        if (!std::isfinite(x)) return false;
    return true;
}

// Points on and just inside the surface seen along the view axis, found by marching rays.
std::vector<Q4> nearSurfacePoints(const Q4& c, int rays, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ux(-1.6, 1.6), uy(-1.2, 1.2);
    std::vector<Q4> points;
    for (int ray = 0; ray < rays; ++ray) {
        Q4 p{ux(rng), uy(rng), 2.5, 0};
        Q4 g;
        for (int step = 0; step < 500 && p[2] > -2.5; ++step) {
            double d = estimate(p, c, g, 30);
            if (d < 1e-4) {
                for (double depth : {0.0, 1e-3, 1e-2})
                    points.push_back(Q4{p[0], p[1], p[2] - depth, 0});
                break;
            }
            p[2] -= d;
        }
    }
    return points;
}

TEST(DistanceEstimate, RealOrbitStopsOnTheLimitBeforeTheBailout) {
    // Three steps take (2,0,0,0) to z = 256, z' = 1024, z'' = 3584; with limit 4 the loop stops
    // on the limit before the third step's |z|² of 65536 is tested.
    const double ln2 = math::log(2.0);
    struct Case {
        int limit;
        double result;
    } cases[] = {{30, ln2}, {5, ln2}, {4, 0.0}};
    for (const Case& c : cases) {
        Q4 g;
        EXPECT_EQ(estimate({2, 0, 0, 0}, {0, 0, 0, 0}, g, c.limit), c.result) << c.limit;
        EXPECT_DOUBLE_EQ(g[0], (1 + ln2) / 2) << c.limit;
        EXPECT_EQ(g[1], 0.0);
        // The eight-term product leaves rounding residue in the j and k parts.
        EXPECT_NEAR(g[2], 0.0, 1e-14);
        EXPECT_NEAR(g[3], 0.0, 1e-14);
    }
}

TEST(DistanceEstimate, OrbitPointIsTheLeftFactor) {
    // Two steps from (1,1,0,0) with c = j give z = (-5,0,1,0), z' = (-8,8,4,-4) and
    // z'' = (0,24,4,0); the right-hand product would give z' = (-8,8,4,4). The limit is reached,
    // so the result is 0 and the gradient is that of these orbit values, exactly.
    Orbit expected;
    expected.z = {-5, 0, 1, 0};
    expected.dz = {-8, 8, 4, -4};
    expected.ddz = {0, 24, 4, 0};
    double r = std::sqrt(26.0), rd = std::sqrt(160.0), l = math::log(r);
    double k = (1 + l) / ((2 * r) * rd), m = (r * l) / (((2 * rd) * rd) * rd);
    Q4 p = refConjProduct(expected.dz, expected.z), q = refConjProduct(expected.ddz, expected.dz);

    Q4 g;
    EXPECT_EQ(estimate({1, 1, 0, 0}, {0, 0, 1, 0}, g, 3), 0.0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i], k * p[i] - m * q[i]) << i;
}

TEST(DistanceEstimate, NonCommutingOrbitEscapesWithAFourthGradientComponent) {
    // Four steps reach z = (495,0,-431,0); values from the exact orbit in 50-digit arithmetic.
    Q4 g;
    double d = estimate({1, 1, 0, 0}, {0, 0, 1, 0}, g, 30);
    EXPECT_NEAR(d, 0.32190976601272395, 1e-12 * 0.322);
    const Q4 expected{0.46916590437549058, 0.71089117500848662, -0.40305719527080139,
                      -0.87493908427550680};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(g[i], expected[i], 1e-12 * std::fabs(expected[i]));
}

TEST(DistanceEstimate, CasesWithoutAStep) {
    // No step is made: the start escapes at once, or the limit is 1 or less. The gradient is
    // then (1 + ln r)/(2r) · start, and the result r·ln r / 2 unless n equals the limit.
    struct Case {
        Q4 start;
        int limit;
        bool limitReached;
    } cases[] = {
        {{100, 0, 0, 0}, 30, false},     // past the bailout: 50 ln 100
        {{0.5, 0.3, -0.1, 0}, 1, true},  // limit 1: always 0
        {{0.5, 0, 0, 0}, 0, false},      // (ln 0.5) / 4, negative
        {{0.5, 0, 0, 0}, -7, false},        {{1, 0, 0, 0}, 0, false},  // r = 1: 0
        {{0.3, -2, 0.7, 0}, -32768, false},
    };
    for (const Case& c : cases) {
        double r = std::sqrt(refNorm2(c.start)), l = math::log(r);
        double k = (1 + l) / (2 * r);
        Q4 g;
        double d = estimate(c.start, {0.3, 0.5, 0, 0}, g, c.limit);
        EXPECT_EQ(d, c.limitReached ? 0.0 : (r * l) / 2) << c.limit;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i], k * c.start[i]) << c.limit << " " << i;
    }
    Q4 g;
    EXPECT_EQ(estimate({0.5, 0, 0, 0}, {}, g, 0), math::log(0.5) / 4);
    EXPECT_EQ(estimate({100, 0, 0, 0}, {}, g, 2), 50 * math::log(100.0));
}

TEST(DistanceEstimate, VanishingNormGivesZeroAndZeroGradient) {
    // At the origin the first step makes z' = 2·0·1 = 0; with no step, r itself is 0.
    for (int limit : {30, 2, 0, -3}) {
        Q4 g{1, 1, 1, 1};
        EXPECT_EQ(estimate({0, 0, 0, 0}, {-0.2, 0.8, 0.1, 0.3}, g, limit), 0.0) << limit;
        EXPECT_EQ(g, (Q4{0, 0, 0, 0})) << limit;
    }
}

TEST(DistanceEstimate, BoundedOrbitGivesZeroWithTheGradientOfItsLastValues) {
    Q4 start{0.1, 0.1, 0, 0}, c{-1, 0.2, 0, 0};
    Q4 g, expected;
    double ref = refEstimate(start, c, expected, 30, kBailout);
    EXPECT_EQ(ref, 0.0);
    EXPECT_EQ(estimate(start, c, g, 30), 0.0);
    EXPECT_EQ(g, expected);
    EXPECT_NE(g, (Q4{0, 0, 0, 0}));
}

TEST(DistanceEstimate, GradientMatchesCentralDifferencesWhenProductsCommute) {
    // With only real and i parts every product commutes and the gradient is exact.
    const Q4 c{-0.2, 0.8, 0, 0};
    const double h = 1e-7;
    for (Q4 start : {Q4{0.6, 0.5, 0, 0}, Q4{-0.9, 0.3, 0, 0}, Q4{0.2, -1.1, 0, 0},
                     Q4{1.2, 0.1, 0, 0}, Q4{-0.35, -0.62, 0, 0}}) {
        Q4 g, unused;
        double d = estimate(start, c, g, 30);
        ASSERT_GT(d, 0.0);
        for (int axis = 0; axis < 2; ++axis) {
            Q4 plus = start, minus = start;
            plus[axis] += h;
            minus[axis] -= h;
            double slope =
                (estimate(plus, c, unused, 30) - estimate(minus, c, unused, 30)) / (2 * h);
            EXPECT_NEAR(g[axis], slope, 1e-6 * std::hypot(g[0], g[1]))
                << start[0] << "," << start[1] << " axis " << axis;
        }
        // The eight-term product leaves rounding residue in the j and k parts.
        EXPECT_NEAR(g[2], 0.0, 1e-14);
        EXPECT_NEAR(g[3], 0.0, 1e-14);
    }
}

TEST(DistanceEstimate, LongOrbitsNearTheSurfaceDoNotTrap) {
    // With a limit of a few thousand, orbits of points just inside a set whose interior
    // attracts drive r' so small that r'³ is 0; elsewhere the plain bits must still come out.
    int recovered = 0;
    for (const Q4& c : {Q4{-1, 0.2, 0, 0}, Q4{-0.2, 0.8, 0, 0}, Q4{0.25, 0.01, 0, 0}}) {
        std::vector<Q4> points = nearSurfacePoints(c, 150, 11);
        for (int limit : {3000, 800}) {
            for (const Q4& p : points) {
                Q4 refGrad;
                double ref;
                bool faults = refFaults(p, c, refGrad, ref, limit, kBailout);
                Q4 g;
                double d;
                {
                    EnabledTraps traps;
                    d = estimate(p, c, g, limit);
                }
                ASSERT_TRUE(std::isfinite(d));
                ASSERT_TRUE(finite(g));
                ASSERT_GE(d, 0.0);
                for (double x : g) ASSERT_LE(std::fabs(x), 1e150);
                if (faults) {
                    ++recovered;
                } else {
                    ASSERT_EQ(d, ref);
                    ASSERT_EQ(g, refGrad);
                }
            }
        }
    }
    EXPECT_GT(recovered, 20);  // the mend was exercised, not only the plain path
}

// z in doubles exactly as the estimator computes it (so the orbit is the same), the derivatives and
// the final formulas in long double, whose exponent range holds what overflows a double.
struct WideResult {
    long double estimate;
    std::array<long double, 4> gradient;
};

WideResult wideReference(const Q4& start, const Q4& c, int limit, double bailout) {
    using L = long double;
    using W = std::array<L, 4>;
    auto product = [](const W& a, const W& b) {
        return W{a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                 a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                 a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
                 a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
    };
    auto conj = [](const W& a) { return W{a[0], -a[1], -a[2], -a[3]}; };
    auto norm = [](const W& a) {
        return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
    };
    Q4 z = start;
    W dz{1, 0, 0, 0}, ddz{0, 0, 0, 0};
    int n = 1;
    while (n < limit) {
        if (refNorm2(z) >= bailout) break;
        ++n;
        W wz{z[0], z[1], z[2], z[3]};
        W sq = product(dz, dz), zd = product(wz, ddz), nextDz = product(wz, dz);
        for (int i = 0; i < 4; ++i) {
            ddz[i] = 2 * (sq[i] + zd[i]);
            dz[i] = 2 * nextDz[i];
        }
        Q4 z2 = refSquare(z);
        for (int i = 0; i < 4; ++i) z[i] = z2[i] + c[i];
    }
    W wz{z[0], z[1], z[2], z[3]};
    L r = norm(wz), rd = norm(dz), l = math::log(r);
    L k = (1 + l) / (2 * r * rd), m = r * l / (2 * rd * rd * rd);
    W p = product(conj(dz), wz), q = product(conj(ddz), dz);
    WideResult out;
    for (int i = 0; i < 4; ++i) out.gradient[i] = k * p[i] - m * q[i];
    out.estimate = n == limit ? 0 : r * l / (2 * rd);
    return out;
}

TEST(DistanceEstimate, RecoveredValuesAgreeWithWideArithmetic) {
    // Where the plain arithmetic faults, the estimate and the gradient's direction must still
    // be those of the orbit: r'³ underflowing inside an attracting set, and z', z'' and r'³
    // overflowing when a huge bailout lets |z| grow to 1e150.
    struct Sample {
        Q4 start, c;
        int limit;
        double bailout;
    };
    std::vector<Sample> samples;
    for (const Q4& p : nearSurfacePoints({-1, 0.2, 0, 0}, 60, 3)) {
        samples.push_back({p, {-1, 0.2, 0, 0}, 3000, kBailout});
    }
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> box(-1.5, 1.5);
    for (int i = 0; i < 200; ++i) {
        samples.push_back({{box(rng), box(rng), box(rng), 0}, {-0.2, 0.8, 0.1, -0.05}, 200, 1e300});
    }

    int checked = 0;
    for (const Sample& s : samples) {
        Q4 refGrad;
        double plain;
        if (!refFaults(s.start, s.c, refGrad, plain, s.limit, s.bailout)) continue;
        ++checked;
        Q4 g;
        double d = estimate(s.start, s.c, g, s.limit, s.bailout);
        WideResult wide = wideReference(s.start, s.c, s.limit, s.bailout);
        if (wide.estimate == 0) {
            EXPECT_EQ(d, 0.0);
        } else if (wide.estimate > 1e-290L) {
            EXPECT_NEAR(d / static_cast<double>(wide.estimate), 1.0, 1e-9);
        } else {
            EXPECT_LE(d, 1e-290);  // below double range: on the surface
        }
        long double wideNorm = 0, norm = 0;
        for (int i = 0; i < 4; ++i) {
            wideNorm += wide.gradient[i] * wide.gradient[i];
            norm += static_cast<long double>(g[i]) * g[i];
        }
        ASSERT_GT(norm, 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(static_cast<double>(g[i] / std::sqrt(norm)),
                        static_cast<double>(wide.gradient[i] / std::sqrt(wideNorm)), 1e-6)
                << i;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(DistanceEstimate, ExtremeArgumentsGiveFiniteResults) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Q4 start, c;
        double bailout;
        double expected;  // 0 for "any non-negative value"
        bool outward;     // the gradient points along +real
    } cases[] = {
        // |z|² overflows at once: the estimate r·ln r / 2 is still representable.
        {{1e200, 0, 0, 0}, {0, 0, 0, 0}, kBailout, 1e200 * math::log(1e200) / 2, true},
        // z itself cannot be held: far away, along the start.
        {{inf, 0, 0, 0}, {0, 0, 0, 0}, kBailout, 1e300, true},
        // |z|² overflows after one step: r·ln r / (2r') is past the range, so far away.
        {{0.5, 0, 0, 0}, {1.7e308, 0, 0, 0}, inf, 1e300, false},
        // Near the origin r' is tiny and r'³ underflows to 0; the estimate itself is fine.
        {{1e-120, 1e-120, 0, 0}, {3, 0, 0, 0}, kBailout, 0, false},
    };
    for (const Case& c : cases) {
        Q4 g;
        double d;
        {
            EnabledTraps traps;
            d = estimate(c.start, c.c, g, 30, c.bailout);
        }
        EXPECT_TRUE(std::isfinite(d));
        EXPECT_GE(d, 0.0);
        if (c.expected != 0) {
            EXPECT_NEAR(d / c.expected, 1.0, 1e-12);
        }
        EXPECT_TRUE(finite(g));
        for (double x : g) EXPECT_LE(std::fabs(x), 1e150);
        if (c.outward) {
            EXPECT_GT(g[0], 0.0);
        }
    }
}

TEST(DistanceEstimate, TinyDerivativeKeepsThePlainEstimate) {
    // From a start next to the origin the orbit escapes with r' near 1e-117: r'³ underflows
    // to 0, the estimate does not. (Formed from rescaled values it would differ in the last
    // bits here.)
    Q4 start{1e-120, 1e-120, 0, 0}, c{2.5, 0, 0, 0};
    Q4 g;
    double d;
    {
        EnabledTraps traps;
        d = estimate(start, c, g, 30);
    }
    Orbit o = refOrbit(start, c, 30, kBailout);
    ASSERT_LT(o.n, 30);
    double r = std::sqrt(refNorm2(o.z)), rd = std::sqrt(refNorm2(o.dz));
    EXPECT_EQ(d, (r * math::log(r)) / (2 * rd));
    EXPECT_TRUE(finite(g));
}

TEST(DistanceEstimate, LeavesTheCallersFloatingPointStateAsItWas) {
    Q4 g;
    std::feclearexcept(FE_ALL_EXCEPT);
    estimate({1e-120, 1e-120, 0, 0}, {3, 0, 0, 0}, g, 2);  // recovers from a division by 0
    EXPECT_EQ(std::fetestexcept(kFaults), 0);
    std::feraiseexcept(FE_OVERFLOW);
    estimate({0.3, 0.2, 0.1, 0}, {-0.2, 0.8, 0, 0}, g, 30);
    EXPECT_EQ(std::fetestexcept(kFaults), FE_OVERFLOW);
    std::feclearexcept(FE_ALL_EXCEPT);
    {
        EnabledTraps traps;
        estimate({1e-120, 1e-120, 0, 0}, {3, 0, 0, 0}, g, 2);
        EXPECT_EQ(fegetexcept(), kFaults);
    }
}

TEST(DistanceEstimate, NaNArgumentIsStillAFault) {
    // A NaN comes from the caller, not from the orbit: it raises invalid as before.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Q4 g;
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(estimate({nan, 0, 0, 0}, {-0.2, 0.8, 0, 0}, g, 30), 0.0);
    EXPECT_NE(std::fetestexcept(FE_INVALID), 0);
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EXIT(
        {
            std::signal(SIGFPE, SIG_DFL);  // a sanitizer's handler would turn it into an exit
            feenableexcept(kFaults);
            Q4 grad;
            estimate({0.1, 0.2, 0, 0}, {nan, 0, 0, 0}, grad, 30);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGFPE), "");
}

}  // namespace
}  // namespace zantir
