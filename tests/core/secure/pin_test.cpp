#include "secure/pin.h"

#include <gtest/gtest.h>

#include <set>

namespace velto {
namespace {

TEST(RandomPinTest, SixDecimalDigitsThatVary) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto pin = random_pin();
        ASSERT_TRUE(pin) << pin.error().message;
        ASSERT_EQ(pin.value().size(), 6u);
        EXPECT_EQ(pin.value().find_first_not_of("0123456789"), std::string::npos);
        seen.insert(pin.value());
    }
    // 200 uniform draws from a million collide rarely; a clock- or counter-driven source
    // would repeat or run in steps.
    EXPECT_GT(seen.size(), 190u);
}

} // namespace
} // namespace velto
