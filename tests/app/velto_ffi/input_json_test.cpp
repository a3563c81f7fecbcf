/*
 * Pins the exact JSON text of input events, character by character: number format, member order
 * and string escaping. A change that still yields equivalent JSON fails here too.
 */
#include "velto_ffi/input_json.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

TEST(InputJsonTest, RealNumbersAlwaysCarryAFraction) {
    // Whole values gain ".0", an exponent form stays without it, and minus zero keeps its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.0, "0.0"}, {1.0, "1.0"},    {-1.0, "-1.0"}, {-2.5, "-2.5"},
                 {0.1, "0.1"}, {1e21, "1e+21"}, {-0.0, "-0.0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(input_json::real(c.value), QString::fromLatin1(c.text)) << c.value;
    }
}

TEST(InputJsonTest, EventsHaveTheirMembersInOrder) {
    EXPECT_EQ(input_json::move(1.0, -2.5), R"({"t":"Move","dx":1.0,"dy":-2.5})");
    EXPECT_EQ(input_json::scroll(-1.0), R"({"t":"Scroll","dx":0.0,"dy":-1.0})");
    EXPECT_EQ(input_json::click("right"), R"({"t":"Click","button":"right"})");
    EXPECT_EQ(input_json::key("backspace"), R"({"t":"Key","name":"backspace"})");
}

TEST(InputJsonTest, TextIsEscapedAsJson) {
    // "%1" must survive literally, as it would not if later substituted as a QString placeholder.
    EXPECT_EQ(input_json::text(QStringLiteral("привет \"%1\"\n\\")),
              QStringLiteral(R"({"t":"Text","s":"привет \"%1\"\n\\"})"));
}

} // namespace
} // namespace velto::app
