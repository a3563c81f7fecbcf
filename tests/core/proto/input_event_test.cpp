/*
 * Checks the one-line text that debug_text builds for an input event, with a table of events and
 * their exact expected strings. The rows cover number formatting, present and absent buttons, and
 * the escaping of quotes, control characters and broken UTF-8.
 */
#include "proto/input_event.h"

#include <gtest/gtest.h>

#include <limits>

namespace velto {
namespace {

struct DebugCase {
    const char* label;
    InputEvent event;
    std::string expected;
};

void PrintTo(const DebugCase& c, std::ostream* os) {
    *os << c.label;
}

class DebugTextTest : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugTextTest, ShowsVariantAndEveryMemberOnOneLine) {
    EXPECT_EQ(debug_text(GetParam().event), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    DebugTextTest,
    ::testing::Values(
        DebugCase{"move", event::Move{3, -1.5}, "Move { dx: 3.0, dy: -1.5 }"},
        DebugCase{"scroll_tiny", event::Scroll{0, 1e-7}, "Scroll { dx: 0.0, dy: 1e-07 }"},
        DebugCase{"move_non_finite",
                  event::Move{std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity()},
                  "Move { dx: NaN, dy: -inf }"},
        DebugCase{"click_absent", event::Click{}, "Click { button: None }"},
        DebugCase{"down_right", event::Down{"right"}, "Down { button: Some(\"right\") }"},
        DebugCase{"up_left", event::Up{"left"}, "Up { button: Some(\"left\") }"},
        DebugCase{"text_escaped", event::Text{"при\"вет\\\n"}, "Text { s: \"при\\\"вет\\\\\\n\" }"},
        DebugCase{"text_control", event::Text{"\x1b"}, "Text { s: \"\\u{1b}\" }"},
        DebugCase{"text_c1_bidi_and_invalid", event::Text{"\xC2\x9B\xE2\x80\xAE\xFF"},
                  "Text { s: \"\\u{9b}\\u{202e}\xEF\xBF\xBD\" }"},
        DebugCase{"key", event::Key{"enter"}, "Key { name: \"enter\" }"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
