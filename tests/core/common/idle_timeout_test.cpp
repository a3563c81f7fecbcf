/*
 * Checks how idle_timeout_from turns a setting's text into milliseconds: whole numbers from 1 to
 * 86400000 are taken as they are, and the other texts in the table give the default of 30000. The
 * text is passed in directly, so the tests never touch the environment.
 */
#include "common/idle_timeout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velto {
namespace {

struct TimeoutCase {
    const char* label;
    // Null stands for an unset variable.
    const char* text;
    long long milliseconds;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.label;
}

class IdleTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(IdleTimeoutTest, PositiveWholeMillisecondsOverrideAnythingElseKeepsThirtySeconds) {
    EXPECT_EQ(idle_timeout_from(GetParam().text).count(), GetParam().milliseconds);
}

// The upper limit is one day, 24 * 60 * 60 * 1000 = 86400000. One more falls back to 30000 rather
// than being cut to the limit, and a number too large for 64 bits must not wrap into range. "5ms"
// and " 5" are refused whole: reading just the digits would give 5.
INSTANTIATE_TEST_SUITE_P(Table,
                         IdleTimeoutTest,
                         ::testing::Values(TimeoutCase{"unset", nullptr, 30'000},
                                           TimeoutCase{"empty", "", 30'000},
                                           TimeoutCase{"short", "1500", 1'500},
                                           TimeoutCase{"one", "1", 1},
                                           TimeoutCase{"one_day", "86400000", 86'400'000},
                                           TimeoutCase{"beyond_a_day", "86400001", 30'000},
                                           TimeoutCase{"beyond_64_bits", "99999999999999999999",
                                                       30'000},
                                           TimeoutCase{"zero", "0", 30'000},
                                           TimeoutCase{"negative", "-5", 30'000},
                                           TimeoutCase{"plus_sign", "+5", 30'000},
                                           TimeoutCase{"blank_before", " 5", 30'000},
                                           TimeoutCase{"unit_after", "5ms", 30'000},
                                           TimeoutCase{"fraction", "1.5", 30'000}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
