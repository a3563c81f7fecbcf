/*
 * Feeds the limiter made-up points in time, so lockouts of 30 seconds are checked without any
 * waiting. Permission comes from begin(), which yields an empty optional when refused and
 * otherwise an attempt to be settled as failed, succeeded or withdrawn. Each test uses up failures
 * through one helper and then probes begin() at a chosen moment.
 */
#include "secure/pairing_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = PairingLimiter::Clock;

const Clock::time_point start{1000s};

// Dereferences begin() unchecked, so `count` must not exceed what the limiter still admits.
void fail_times(PairingLimiter& limiter, int count, Clock::time_point at) {
    for (int i = 0; i < count; ++i) {
        limiter.begin(at)->failed(at);
    }
}

TEST(PairingLimiterTest, FiveWrongPinsInARowLockOutForTheLockoutThenCountAfresh) {
    int lockouts = 0;
    PairingLimiter limiter(30s, [&] { ++lockouts; });
    fail_times(limiter, PairingLimiter::max_failures - 1, start);
    EXPECT_EQ(lockouts, 0);
    auto fifth = limiter.begin(start);
    ASSERT_TRUE(fifth);
    fifth->failed(start + 1s);
    EXPECT_EQ(lockouts, 1);
    EXPECT_FALSE(limiter.begin(start + 1s));
    EXPECT_FALSE(limiter.begin(start + 30s));
    // The lockout runs from the failure at 1 s, so 1 + 30 = 31 s is the first moment probed that
    // gets through.
    EXPECT_TRUE(limiter.begin(start + 31s));
    // The count started again with the lockout (the attempt above, released unsettled, is
    // the first new failure): three more do not lock.
    fail_times(limiter, PairingLimiter::max_failures - 2, start + 32s);
    EXPECT_TRUE(limiter.begin(start + 32s).has_value());
    EXPECT_EQ(lockouts, 2);
}

TEST(PairingLimiterTest, ARightPinResetsTheCountAndAWithdrawnAttemptCountsNothing) {
    PairingLimiter limiter(30s);
    fail_times(limiter, PairingLimiter::max_failures - 1, start);
    limiter.begin(start)->succeeded();
    fail_times(limiter, PairingLimiter::max_failures - 1, start + 1s);
    // Four failures leave room for one attempt; had a withdrawal counted, the next begin() would
    // be refused.
    limiter.begin(start + 1s)->withdrawn();
    limiter.begin(start + 1s)->withdrawn();
    auto last = limiter.begin(start + 1s);
    ASSERT_TRUE(last);
    last->succeeded();
    EXPECT_TRUE(limiter.begin(start + 1s).has_value());
}

TEST(PairingLimiterTest, AttemptsUnderWayNeverOutnumberTheFailuresLeft) {
    PairingLimiter limiter(30s);
    fail_times(limiter, 2, start);
    std::vector<PairingLimiter::Attempt> open;
    while (auto attempt = limiter.begin(start)) {
        open.push_back(std::move(*attempt));
    }
    EXPECT_EQ(open.size(), static_cast<size_t>(PairingLimiter::max_failures - 2));
    // One of them turns out right: the count starts again and room opens up.
    open.back().succeeded();
    open.pop_back();
    EXPECT_TRUE(limiter.begin(start).has_value());
}

} // namespace
} // namespace velto
