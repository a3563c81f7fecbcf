/*
 * Checks the limiter that decides which probes get a log line and counts the others. Time is
 * passed in by the caller, so a second goes by without any waiting.
 */
#include "discovery/probe_log_limit.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

// Any point of the clock far from its epoch.
const ProbeLogLimit::Clock::time_point start = ProbeLogLimit::Clock::time_point{} + 1h;
const Ipv4 one = ipv4(10, 0, 0, 1);

TEST(ProbeLogLimitTest, OneLinePerSourceAndSecondAndTheRestCountedOnceTheSecondEnds) {
    ProbeLogLimit limit;
    EXPECT_TRUE(limit.admit(one, start));
    // The last of these calls comes at 980 ms, so all 99 fall in the same second as the admitted
    // one.
    for (int i = 0; i < 99; ++i) {
        EXPECT_FALSE(limit.admit(one, start + 10ms * i));
    }
    EXPECT_EQ(limit.take_suppressed(start + 999ms), 0u) << "reported before the second ended";
    // Taking the count also clears it, which is why the next call returns 0.
    EXPECT_EQ(limit.take_suppressed(start + 1s), 99u);
    EXPECT_EQ(limit.take_suppressed(start + 3s), 0u) << "reported twice";
    EXPECT_TRUE(limit.admit(one, start + 3s));
}

TEST(ProbeLogLimitTest, ManySourcesInOneSecondGetOnlyAFewLines) {
    ProbeLogLimit limit;
    std::size_t admitted = 0;
    // Hosts 1 to 200 make 200 different sources, so here the limit on sources is what refuses
    // them, not the limit for one source.
    for (std::uint8_t host = 1; host < 201; ++host) {
        admitted += limit.admit(ipv4(10, 0, 1, host), start) ? 1 : 0;
    }
    EXPECT_EQ(admitted, ProbeLogLimit::max_sources);
    EXPECT_EQ(limit.take_suppressed(start + 1s), 200 - ProbeLogLimit::max_sources);
}

} // namespace
} // namespace velto
