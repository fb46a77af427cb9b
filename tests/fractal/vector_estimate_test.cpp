#include "fractal/vector_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "fractal/distance_estimate.h"
#include "support/each_vector_target.h"

namespace zantir {
namespace {

constexpr double kBailout = 10000.0;

struct Point {
    Quaternion start;
    Quaternion c;
};

// Where rays along the view axis first come within 0.002 of the set, and a little inside.
void addNearSurface(const Quaternion& c, std::vector<Point>& points, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> ux(-1.6, 1.6), uy(-1.2, 1.2);
    Quaternion g;
    for (int ray = 0; ray < 400; ++ray) {
        Quaternion p{ux(rng), uy(rng), 2.5, 0.0};
        while (p.j > -2.5) {
            double d = distanceEstimate(p, c, g, 30, kBailout);
            points.push_back({p, c});
            if (d < 0.002) {
                points.push_back({Quaternion{p.r, p.i, p.j - 0.003, 0}, c});
                break;
            }
            p.j -= d;
        }
    }
}

// The number of steps before the orbit of `p` escapes, up to `limit`.
int escapeSteps(const Point& p, int limit) {
    Quaternion z = p.start;
    int n = 1;
    while (n < limit && normSquared(z) < kBailout) {
        ++n;
        z = square(z) + p.c;
    }
    return n - 1;
}

std::vector<Point> tablePoints() {
    std::mt19937_64 rng(9);
    std::vector<Point> points;
    const Quaternion dendrite{-0.2, 0.8, 0, 0}, basin{-1, 0.2, 0, 0};
    addNearSurface(dendrite, points, rng);
    addNearSurface(basin, points, rng);
    // Inside attracting cycles: long bounded orbits whose r' underflows.
    std::uniform_real_distribution<double> inner(-0.3, 0.3);
    for (int i = 0; i < 300; ++i)
        points.push_back({{inner(rng), inner(rng), inner(rng), 0}, basin});
    // Along a line into the set: escapes after every number of steps.
    for (int i = 0; i < 3000; ++i) {
        double t = i / 3000.0;
        points.push_back({{1.8 - 1.2 * t, 0.9 - 0.5 * t, 0.2, 0}, dendrite});
        // Past the parabolic fixed point of c = 1/4 the escape slows as 1 / (x - 1/2).
        points.push_back({{0.5 + std::pow(10.0, -5 * t), 0.0, 0.0, 0}, Quaternion{0.25, 0, 0, 0}});
    }
    // Four-dimensional constants, and starts anywhere in the box.
    std::uniform_real_distribution<double> box(-2, 2), small(-0.6, 0.6);
    for (int i = 0; i < 1000; ++i) {
        points.push_back(
            {{box(rng), box(rng), box(rng), 0}, {small(rng), small(rng), small(rng), small(rng)}});
    }
    // Mended cases: a zero divisor in the final formulas, overflowing steps, the origin, a start
    // beyond the bailout, a huge constant.
    points.push_back({{1e-120, 1e-120, 0, 0}, {3, 0, 0, 0}});
    points.push_back({{1e300, 1e300, 0, 0}, {0, 0, 0, 0}});
    points.push_back({{1e160, 0, 0, 0}, dendrite});
    points.push_back({{0, 0, 0, 0}, dendrite});
    points.push_back({{100, 0, 0, 0}, {0, 0, 0, 0}});
    points.push_back({{0.1, 0.1, 0, 0}, {1e200, 0, 0, 0}});
    return points;
}

bool sameBits(double a, double b) {
    return std::signbit(a) == std::signbit(b) && (a == b || (std::isnan(a) && std::isnan(b)));
}

// Every batch shares one constant: the points are grouped by it, then cut into batches of
// every size up to the width.
TEST(VectorEstimate, GivesTheScalarBitsForEveryPoint) {
    forceScalarEstimates(false);
    std::vector<Point> points = tablePoints();
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return std::tie(a.c.r, a.c.i, a.c.j, a.c.k) < std::tie(b.c.r, b.c.i, b.c.j, b.c.k);
    });
    int targets = 0;
    forEachVectorTarget([&] {
        const int width = batchWidth();
        if (width == 1) return;
        ++targets;
        std::mt19937_64 rng(3);
        BatchCounts counts;
        for (int limit : {-3, 0, 1, 2, 30, 800, 3000}) {
            std::set<int> escapeCounts;
            std::size_t next = 0;
            int size = 1;
            while (next < points.size()) {
                Quaternion starts[kMaxBatch], gradients[kMaxBatch];
                double results[kMaxBatch];
                int count = 0;
                const Quaternion c = points[next].c;
                while (count < size && next < points.size() && points[next].c.r == c.r &&
                       points[next].c.i == c.i && points[next].c.j == c.j &&
                       points[next].c.k == c.k) {
                    escapeCounts.insert(escapeSteps(points[next], limit));
                    starts[count++] = points[next++].start;
                }
                size = size % width + 1;
                {
                    EstimateScope scope;
                    estimateBatch(starts, count, c, limit, kBailout, results, gradients, scope,
                                  counts);
                }
                for (int l = 0; l < count; ++l) {
                    Quaternion g;
                    double d = distanceEstimate(starts[l], c, g, limit, kBailout);
                    const Quaternion& v = gradients[l];
                    ASSERT_TRUE(sameBits(results[l], d))
                        << results[l] << " != " << d << " at " << starts[l].r << "," << starts[l].i
                        << "," << starts[l].j << " limit " << limit;
                    ASSERT_TRUE(sameBits(v.r, g.r) && sameBits(v.i, g.i) && sameBits(v.j, g.j) &&
                                sameBits(v.k, g.k))
                        << starts[l].r << "," << starts[l].i << "," << starts[l].j << " limit "
                        << limit;
                }
            }
            // Orbits that escape after every number of steps up to the limit (or 60 of them).
            for (int steps = 0; steps < std::min(limit, 60); ++steps) {
                EXPECT_TRUE(escapeCounts.count(steps)) << "no orbit of " << steps << " steps";
            }
        }
        EXPECT_GT(counts.vectorBatches, 1000u);
        EXPECT_GT(counts.fallbacks, 0u) << "the table takes the scalar fallback too";
        EXPECT_LT(counts.fallbacks * 100, counts.vectorBatches) << "and only rarely";
        EXPECT_GT(counts.finishFallbacks, 0u) << "the scalar final formulas mend a batch too";
        EXPECT_LT(counts.finishFallbacks * 100, counts.vectorBatches) << "as rarely";
        EXPECT_LE(counts.usefulLaneSteps, counts.issuedLaneSteps);
    });
    if (targets == 0) GTEST_SKIP() << "no vector unit in this build or machine";
}

TEST(VectorEstimate, ForcedScalarTakesOnePointAtATime) {
    forceScalarEstimates(true);
    EXPECT_EQ(batchWidth(), 1);
    EXPECT_STREQ(vectorTargetName(), "scalar");
    Quaternion starts[2] = {{0.2, 0.4, -0.1, 0}, {1e300, 0, 0, 0}}, gradients[2];
    double results[2];
    BatchCounts counts;
    {
        EstimateScope scope;
        estimateBatch(starts, 2, {-0.2, 0.8, 0, 0}, 30, kBailout, results, gradients, scope,
                      counts);
    }
    EXPECT_EQ(counts.vectorBatches, 0u);
    EXPECT_EQ(counts.scalarEstimates, 2u);
    Quaternion g;
    EXPECT_EQ(results[1], distanceEstimate(starts[1], {-0.2, 0.8, 0, 0}, g, 30, kBailout));
    forceScalarEstimates(false);
}

}  // namespace
}  // namespace zantir
