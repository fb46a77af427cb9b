// Prints the instruction set of the vector estimator on this machine and a digest of the bits
// of many estimates and gradients, made in vector batches and again one at a time, for
// tools/check_portable_bytes.sh: a machine (or emulator) whose estimates differ in one bit from
// another's prints another digest. The points are near and far from the set, with iteration
// limits that leave orbits bounded and some whose derivatives overflow (the mended cases).
#include <bit>
#include <cstdint>
#include <cstdio>

#include "fractal/distance_estimate.h"
#include "fractal/vector_estimate.h"

namespace {

struct Digest {
    std::uint64_t value = 14695981039346656037ull;  // FNV-1a
    void add(double x) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
        for (int b = 0; b < 64; b += 8) {
            value ^= (bits >> b) & 0xff;
            value *= 1099511628211ull;
        }
    }
    void add(const zantir::Quaternion& q) {
        add(q.r);
        add(q.i);
        add(q.j);
        add(q.k);
    }
};

// A fixed sequence of doubles in [-1, 1), the same on every machine.
struct Sequence {
    std::uint64_t state = 20240611;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(static_cast<std::int64_t>(state >> 11) -
                                   (std::int64_t{1} << 52)) /
               0x1p52;
    }
};

}  // namespace

int main() {
    using zantir::Quaternion;
    const Quaternion constants[] = {{-0.2, 0.8, 0, 0}, {-1, 0.2, 0, 0}, {-0.3, 0.5, 0.2, -0.4}};
    const int limits[] = {30, 7, 200};
    constexpr double kBailout = static_cast<float>(10000.0);
    zantir::EstimateScope scope;
    zantir::BatchCounts counts;
    Digest batched, single;
    Sequence random;
    const int width = zantir::batchWidth();
    for (const Quaternion& c : constants) {
        for (int limit : limits) {
            for (int batch = 0; batch < 4000; ++batch) {
                Quaternion starts[zantir::kMaxBatch];
                for (Quaternion& start : starts) {
                    // Mostly in the box of the views, now and then far out or huge.
                    const double scale = batch % 97 == 0 ? 1e150 : (batch % 13 == 0 ? 40 : 1.6);
                    start = {scale * random.next(), scale * random.next(), scale * random.next(),
                             batch % 5 == 0 ? random.next() : 0.0};
                }
                // The same points on every machine, in batches of its width (1, 2, 4 or 8).
                double results[zantir::kMaxBatch];
                Quaternion gradients[zantir::kMaxBatch];
                for (int at = 0; at < zantir::kMaxBatch; at += width) {
                    zantir::estimateBatch(starts + at, width, c, limit, kBailout, results + at,
                                          gradients + at, scope, counts);
                }
                for (int l = 0; l < zantir::kMaxBatch; ++l) {
                    batched.add(results[l]);
                    batched.add(gradients[l]);
                    Quaternion g;
                    single.add(zantir::distanceEstimate(starts[l], c, g, limit, kBailout, scope));
                    single.add(g);
                }
            }
        }
    }
    std::printf("%s, %d lanes, batches %016llx, single %016llx, vector %s single\n",
                zantir::vectorTargetName(), width, static_cast<unsigned long long>(batched.value),
                static_cast<unsigned long long>(single.value),
                batched.value == single.value ? "==" : "!=");
    return batched.value == single.value ? 0 : 1;
}
