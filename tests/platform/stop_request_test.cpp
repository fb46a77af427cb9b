/*
 * Checks when a stop request merely counts as raised and when it also gives up the rays. Each
 * table row sets a request count, a grace and the age of the first request, and the one test
 * compares both answers of a StopRequest built from them.
 */
#include "platform/stop_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/monotonic_clock.h"
#include "support/case_name.h"

namespace zantir {
namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds kHour = std::chrono::hours(1);

struct GraceCase {
    const char* name;
    bool graced;
    int requests;
    nanoseconds grace;
    nanoseconds ago;  // since the first request
    bool givesUp;
};

const GraceCase kGraceCases[] = {
    {"not raised", true, 0, kHour, nanoseconds(0), false},
    {"a flag of its own", false, 1, nanoseconds(0), nanoseconds(0), true},
    {"within the grace", true, 1, kHour, nanoseconds(0), false},
    {"asked again", true, 2, kHour, nanoseconds(0), true},
    {"the grace is over", true, 1, kHour, 2 * kHour, true},
    {"no grace", true, 1, nanoseconds(0), nanoseconds(0), true},
};

class StopRequestGrace : public ::testing::TestWithParam<GraceCase> {};

TEST_P(StopRequestGrace, TheRaysGoOnForTheGraceUnlessAskedAgain) {
    const GraceCase& c = GetParam();
    std::atomic<int> requests{c.requests};
    // Backdating the first request replaces waiting: an age of 2 h against a grace of 1 h has
    // already run out. Where the age is 0, the hour is long enough to outlast the checks.
    std::atomic<std::int64_t> raisedAt{monotonicNanoseconds() - c.ago.count()};
    const StopRequest stop =
        c.graced ? StopRequest(requests, raisedAt, c.grace) : StopRequest(requests);
    EXPECT_EQ(stop.raised(), c.requests > 0);
    EXPECT_EQ(stop.givesUpRays(), c.givesUp);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopRequestGrace, ::testing::ValuesIn(kGraceCases), NamedCase());

}  // namespace
}  // namespace zantir
