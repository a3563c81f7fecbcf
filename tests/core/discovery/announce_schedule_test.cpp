#include "discovery/announce_schedule.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(AnnounceScheduleTest, FirstAtOnceThenOncePerIntervalMeasuredFromTheLastAnnouncement) {
    AnnounceSchedule schedule(5s);
    const AnnounceSchedule::Clock::time_point start{100s};
    EXPECT_TRUE(schedule.take_due(start));
    EXPECT_FALSE(schedule.take_due(start + 500ms));
    EXPECT_FALSE(schedule.take_due(start + 4999ms));
    EXPECT_TRUE(schedule.take_due(start + 5s));
    EXPECT_FALSE(schedule.take_due(start + 9s));
    // A late check (the receive wait ran long) delays the next round from when it went out.
    EXPECT_TRUE(schedule.take_due(start + 11s));
    EXPECT_FALSE(schedule.take_due(start + 15s));
    EXPECT_TRUE(schedule.take_due(start + 16s));
}

} // namespace
} // namespace velto
