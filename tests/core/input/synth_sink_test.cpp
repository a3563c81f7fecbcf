/*
 * Feeds input events to a SynthSink whose synthesizer is a RecordingSynthesizer, then compares the
 * recorded lines with a table of expected ones. The pointer, scroll and keyboard tables share one
 * test body, which also checks the fractional pixels the sink carries over. A second fixture uses
 * the same row type to check what destroying the sink sends.
 */
#include "input/synth_sink.h"
#include "recording_synthesizer.h"

#include <gtest/gtest.h>

#include <limits>

namespace velto {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct SinkCase {
    const char* label;
    double sens;
    std::vector<InputEvent> events;
    // What the facility is asked to do, in order.
    std::vector<std::string> calls;
    // Remainders expected after the last event. Rows that leave them out still assert that they
    // are 0, scroll and keyboard rows included.
    double frac_x = 0;
    double frac_y = 0;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the row.
void PrintTo(const SinkCase& c, std::ostream* os) {
    *os << c.label;
}

class SynthSinkTest : public ::testing::TestWithParam<SinkCase> {};

TEST_P(SynthSinkTest, EventsBecomeTheseFacilityCallsAndRemainders) {
    const SinkCase& c = GetParam();
    // Declared before the sink because the recorder keeps a reference to it: locals die in reverse
    // order, so the log is still there for calls made while the sink is destroyed.
    std::vector<std::string> calls;
    SynthSink sink(std::make_unique<RecordingSynthesizer>(calls), c.sens);
    for (const InputEvent& event : c.events) {
        sink.apply(event);
    }
    EXPECT_EQ(calls, c.calls);
    // Sums such as 0.9 + 0.9 - 1 are not exact in binary, hence the tolerance.
    EXPECT_NEAR(sink.frac_x(), c.frac_x, 1e-9);
    EXPECT_NEAR(sink.frac_y(), c.frac_y, 1e-9);
}

// A facility that says nothing about threads (the portal's) keeps every event on the
// session's input thread.
TEST(SynthSink, FacilityWithoutAThreadPromiseKeepsEveryEventOnTheInputThread) {
    std::vector<std::string> calls;
    SynthSink sink(std::make_unique<RecordingSynthesizer>(calls), 1.0);
    for (const InputEvent& event :
         {InputEvent{event::Move{1, 1}}, InputEvent{event::Down{}}, InputEvent{event::Text{"a"}}}) {
        EXPECT_FALSE(sink.applies_anywhere(event));
    }
}

// Each axis adds the scaled move to its remainder, sends the whole part and keeps the rest. At
// 1.8, a move of 0.5 gives 0.9 and sends nothing; the second reaches 1.8, sends 1 and keeps 0.8.
// Truncation goes toward zero, so -0.7 gives -1.26, sends -1 and keeps -0.26. A saturated move
// leaves 0, so the 0.5 after it ends at 0.9. In the non-number row, the NaN on y also drops the
// 0.8 left there by the first move, which is why frac_y is expected to be 0.
INSTANTIATE_TEST_SUITE_P(
    Pointer,
    SynthSinkTest,
    ::testing::Values(SinkCase{"two_half_pixel_moves_give_0_then_1_keeping_0_8",
                               1.8,
                               {event::Move{0.5, 0}, event::Move{0.5, 0}},
                               {"move 1 0"},
                               0.8},
                      SinkCase{"negative_move_truncates_toward_zero",
                               1.8,
                               {event::Move{-0.7, 0}},
                               {"move -1 0"},
                               -0.26},
                      SinkCase{"both_axes_below_a_pixel_post_nothing_but_keep_remainders",
                               1.8,
                               {event::Move{0.3, -0.4}},
                               {},
                               0.54,
                               -0.72},
                      SinkCase{"huge_moves_saturate_and_carry_no_remainder",
                               1.8,
                               {event::Move{1e300, -inf}, event::Move{0.5, 0}},
                               {"move 2147483647 -2147483648"},
                               0.9},
                      SinkCase{"non_number_counts_as_0_and_later_moves_still_work",
                               1.8,
                               {event::Move{nan, 1}, event::Move{1, nan}},
                               {"move 0 1", "move 1 0"},
                               0.8},
                      SinkCase{"buttons_choose_case_sensitively_defaulting_to_left",
                               1.8,
                               {event::Click{"middle"}, event::Click{"right"},
                                event::Click{"Right"}, event::Click{}, event::Down{"right"},
                                event::Up{"right"}},
                               {"click middle", "click right", "click left", "click left",
                                "press right", "release right"}},
                      SinkCase{"drag_is_press_moves_release_in_order",
                               1,
                               {event::Down{}, event::Move{3, 0}, event::Move{0, -2}, event::Up{}},
                               {"press left", "move 3 0", "move 0 -2", "release left"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Scrolls are rounded one by one, unlike moves: 0.25 at 1.8 is 0.45 and sends 0 lines. What
// suppresses a call is an input of zero on that axis, not a rounded result of zero, so a NaN axis
// still sends "scroll h 0". In the row with both axes, -1.8 becomes -2 vertically and 1.8 becomes
// 2 horizontally.
INSTANTIATE_TEST_SUITE_P(
    Scroll,
    SynthSinkTest,
    ::testing::Values(
        SinkCase{"one_line_scaled_by_1_8_scrolls_2", 1.8, {event::Scroll{0, 1}}, {"scroll v 2"}},
        SinkCase{"rounding_to_0_is_still_sent_and_nothing_carries",
                 1.8,
                 {event::Scroll{0, -0.25}, event::Scroll{0, 0.25}, event::Scroll{0, 0.25}},
                 {"scroll v 0", "scroll v 0", "scroll v 0"}},
        SinkCase{"halves_round_away_from_zero",
                 1,
                 {event::Scroll{0, 2.5}, event::Scroll{0, -2.5}},
                 {"scroll v 3", "scroll v -3"}},
        SinkCase{"vertical_goes_before_horizontal",
                 1.8,
                 {event::Scroll{1, -1}},
                 {"scroll v -2", "scroll h 2"}},
        SinkCase{"zero_on_both_axes_sends_nothing", 1.8, {event::Scroll{0, 0}}, {}},
        SinkCase{"huge_saturates_and_non_number_scrolls_0",
                 1.8,
                 {event::Scroll{nan, 1e300}},
                 {"scroll v 2147483647", "scroll h 0"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Names must match in full apart from ASCII case: neither the leading space in " enter" nor the
// accent in "entér" is forgiven. Both "Return" and "ENTER" mean the enter key.
INSTANTIATE_TEST_SUITE_P(
    Keyboard,
    SynthSinkTest,
    ::testing::Values(
        SinkCase{"key_names_ignore_ascii_case",
                 1.8,
                 {event::Key{"ENTER"}, event::Key{"Esc"}, event::Key{"Return"},
                  event::Key{"DELETE"}, event::Key{"BackSpace"}},
                 {"key enter", "key escape", "key enter", "key forward_delete", "key backspace"}},
        SinkCase{"unknown_or_empty_key_names_do_nothing",
                 1.8,
                 {event::Key{"f5"}, event::Key{""}, event::Key{"entér"}, event::Key{" enter"}},
                 {}},
        SinkCase{
            "text_is_typed_as_is", 1.8, {event::Text{"привет, 日本 😀"}}, {"text привет, 日本 😀"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Reuses SinkCase with another meaning: calls lists what the sink's destruction sends, and the
// remainders are not compared.
class SinkReleaseTest : public ::testing::TestWithParam<SinkCase> {};

// A session that ends mid-drag (its controller vanished, or was disconnected) must not leave
// the button pressed on this computer.
TEST_P(SinkReleaseTest, ReleasingTheSinkLetsGoOfButtonsStillHeld) {
    const SinkCase& c = GetParam();
    std::vector<std::string> calls;
    {
        SynthSink sink(std::make_unique<RecordingSynthesizer>(calls), c.sens);
        for (const InputEvent& event : c.events) {
            sink.apply(event);
        }
        // Discards what the events themselves sent. The sink is destroyed at the end of this
        // block, so the log then holds just the releases made by its destructor.
        calls.clear();
    }
    EXPECT_EQ(calls, c.calls);
}

// A Down without a button holds left. In the first row right has already been let go, so left
// alone is released; holds are not counted, so two presses of middle need one release.
INSTANTIATE_TEST_SUITE_P(
    Held,
    SinkReleaseTest,
    ::testing::Values(
        SinkCase{"the_button_still_down_is_released",
                 1.8,
                 {event::Down{std::nullopt}, event::Down{"right"}, event::Up{"right"}},
                 {"release left"}},
        SinkCase{"a_button_pressed_twice_is_released_once",
                 1.8,
                 {event::Down{"middle"}, event::Down{"middle"}},
                 {"release middle"}},
        SinkCase{"a_click_ends_a_hold", 1.8, {event::Down{"right"}, event::Click{"right"}}, {}},
        SinkCase{"nothing_held_nothing_released",
                 1.8,
                 {event::Down{"left"}, event::Up{"left"}, event::Click{std::nullopt}},
                 {}}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
