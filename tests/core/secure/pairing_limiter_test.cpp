#include "secure/pairing_limiter.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using Clock = PairingLimiter::Clock;

const Clock::time_point start{1000s};

void fail_times(PairingLimiter& limiter, int count, Clock::time_point at) {
    for (int i = 0; i < count; ++i) {
        limiter.record_failure(at);
    }
}

TEST(PairingLimiterTest, FiveWrongProofsInARowLockOutForTheLockoutThenCountAfresh) {
    PairingLimiter limiter(30s);
    fail_times(limiter, PairingLimiter::max_failures - 1, start);
    EXPECT_TRUE(limiter.may_try(start));
    limiter.record_failure(start + 1s);
    EXPECT_FALSE(limiter.may_try(start + 1s));
    EXPECT_FALSE(limiter.may_try(start + 30s));
    EXPECT_TRUE(limiter.may_try(start + 31s));
    // The count started again with the lockout: four more failures do not lock.
    fail_times(limiter, PairingLimiter::max_failures - 1, start + 32s);
    EXPECT_TRUE(limiter.may_try(start + 32s));
    limiter.record_failure(start + 33s);
    EXPECT_FALSE(limiter.may_try(start + 33s));
}

TEST(PairingLimiterTest, ACorrectProofResetsTheCount) {
    PairingLimiter limiter(30s);
    fail_times(limiter, PairingLimiter::max_failures - 1, start);
    limiter.record_success();
    fail_times(limiter, PairingLimiter::max_failures - 1, start + 1s);
    EXPECT_TRUE(limiter.may_try(start + 1s));
}

} // namespace
} // namespace velto
