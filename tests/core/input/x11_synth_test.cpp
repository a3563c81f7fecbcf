// Input synthesis against a real X server (the test run's Xvfb): what the server and an
// ordinary client window saw, not what the code sent.
#include "input/dry_run.h"
#include "input/synth_sink.h"
#include "private_x_server.h"
#include "scoped_display.h"
#include "x11_observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

namespace velto {
namespace {

// Checks just that DISPLAY is set. If it names a server that cannot be reached, tests are not
// skipped: X11Observer's constructor throws and the test fails.
bool have_display() {
    return std::getenv("DISPLAY") != nullptr;
}

// On failure this records the synthesizer's error message and returns null. The failure is not
// fatal to the caller, so callers assert on the result before using it.
std::unique_ptr<SynthSink> open_sink(double sens) {
    auto synth = open_synthesizer();
    if (!synth) {
        ADD_FAILURE() << synth.error().message;
        return nullptr;
    }
    return std::make_unique<SynthSink>(std::move(synth).value(), sens);
}

// Gives each test a fresh observer and a sink with sensitivity 1.8. Members are destroyed in
// reverse order, so the sink closes while the observer's window still exists.
class X11SynthTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_display()) {
            GTEST_SKIP() << "no X display";
        }
        observer_.emplace();
        sink_ = open_sink(1.8);
        ASSERT_NE(sink_, nullptr);
    }

    std::optional<X11Observer> observer_;
    std::unique_ptr<SynthSink> sink_;
};

TEST_F(X11SynthTest, BestSinkOpensSynthesisAndSaysSo) {
    ::testing::internal::CaptureStdout();
    const auto sink = best_sink(1.8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[input] инъекция ввода активна (sens=1.8)\n");
    // best_sink() can also return a DryRun, so the type is checked as well as the printed line.
    EXPECT_NE(dynamic_cast<SynthSink*>(sink.get()), nullptr);
}

// The sink owns its display connection, so the session may apply on the receiving thread;
// text, which may lend keycodes, always goes through the input thread.
TEST_F(X11SynthTest, EverythingButTextMayBeAppliedOnAnyThread) {
    const std::vector<std::pair<InputEvent, bool>> rows = {
        {event::Move{1, 1}, true},      {event::Click{}, true},
        {event::Down{}, true},          {event::Up{}, true},
        {event::Scroll{0, 1}, true},    {event::Key{"enter"}, true},
        {event::Text{"привет"}, false},
    };
    // The bool is the expected answer for that event; the event's variant index picks the name
    // shown on failure.
    for (const auto& [event, anywhere] : rows) {
        EXPECT_EQ(sink_->applies_anywhere(event), anywhere) << input_event_names[event.index()];
    }
}

TEST_F(X11SynthTest, MovesShiftThePointerByScaledWholePixels) {
    struct Step {
        event::Move move;
        int x;
        int y;
    };
    // Positions after each step, starting from (100, 100). The first adds 18 and 9. The second
    // scales to 0.9 on both axes and moves nothing; the third brings 1.8, moves 1 and keeps 0.8.
    // In the last, x is -9 + 0.8 = -8.2, which moves -8 to 111, while y is -1.26 + 0.8 = -0.46,
    // which moves nothing.
    const Step steps[] = {{{10, 5}, 118, 109},
                          {{0.5, 0.5}, 118, 109},
                          {{0.5, 0.5}, 119, 110},
                          {{-5, -0.7}, 111, 110}};
    observer_->warp_pointer(100, 100);
    for (const Step& step : steps) {
        sink_->apply(step.move);
        const auto p = observer_->pointer();
        EXPECT_EQ(p.x, step.x) << debug_text(step.move);
        EXPECT_EQ(p.y, step.y) << debug_text(step.move);
    }
}

TEST_F(X11SynthTest, HugeMoveStopsAtTheScreenEdge) {
    observer_->warp_pointer(100, 100);
    sink_->apply(event::Move{1e300, -1e300});
    const auto p = observer_->pointer();
    // The sink saturates the move to the 32-bit limits and the server confines the pointer to the
    // screen. The origin is the top left corner, so a huge negative y ends at 0.
    EXPECT_EQ(p.x, observer_->screen_width() - 1);
    EXPECT_EQ(p.y, 0);
}

// `number` is the X button number and `held` is the observer's bit, which differ for right: button
// 3, bit 4. An empty `button` leaves the choice to the sink.
struct DragCase {
    const char* label;
    std::optional<std::string> button;
    unsigned int number;
    HeldButtons held;
};

void PrintTo(const DragCase& c, std::ostream* os) {
    *os << c.label;
}

class X11DragTest : public X11SynthTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(X11DragTest, MovesWhileTheButtonIsHeldAreDragsWithIt) {
    const DragCase& c = GetParam();
    observer_->warp_pointer(300, 300);
    sink_->apply(event::Down{c.button});
    sink_->apply(event::Move{5, 0});
    sink_->apply(event::Move{0, 5});
    EXPECT_EQ(observer_->pointer().held, c.held);
    sink_->apply(event::Up{c.button});
    EXPECT_EQ(observer_->pointer().held, 0u);

    const Delivered seen = observer_->take_delivered();
    EXPECT_EQ(seen.buttons, std::vector<unsigned int>{c.number});
    // Two entries for two moves: the warp's own motion was drained inside warp_pointer(), and each
    // move must reach the window with the button already down.
    EXPECT_EQ(seen.motion_held, (std::vector<HeldButtons>{c.held, c.held}));
}

INSTANTIATE_TEST_SUITE_P(Table,
                         X11DragTest,
                         ::testing::Values(DragCase{"left_by_default", {}, 1, 1},
                                           DragCase{"right", "right", 3, 4},
                                           DragCase{"middle", "middle", 2, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(X11SynthTest, ClicksArriveAsPressesOfTheChosenButton) {
    observer_->warp_pointer(200, 200);
    sink_->apply(event::Click{"middle"});
    sink_->apply(event::Click{"right"});
    sink_->apply(event::Click{"Right"});
    sink_->apply(event::Click{});
    // "Right" does not match "right" and falls back to left, like a click that names no button,
    // hence the two 1s at the end.
    EXPECT_EQ(observer_->take_delivered().buttons, (std::vector<unsigned int>{2, 3, 1, 1}));
    EXPECT_EQ(observer_->pointer().held, 0u);
}

TEST_F(X11SynthTest, ScrollsArriveAsWheelButtonsOnePerLineVerticalFirst) {
    observer_->warp_pointer(200, 200);
    sink_->apply(event::Scroll{0, 1});      // 1.8 -> 2 lines down
    sink_->apply(event::Scroll{-1, -0.25}); // 0 lines vertically, then 2 left
    sink_->apply(event::Scroll{1, -1});     // 2 up, then 2 right
    sink_->apply(event::Scroll{0, 0});
    // X reports wheel lines as button presses: 4 is up, 5 down, 6 left and 7 right. The final zero
    // scroll adds nothing.
    EXPECT_EQ(observer_->take_delivered().buttons,
              (std::vector<unsigned int>{5, 5, 6, 6, 4, 4, 7, 7}));
}

TEST_F(X11SynthTest, NamedKeysArriveAsTheirKeysAndUnknownNamesAsNothing) {
    const char* names[] = {"ENTER", "Esc",    "f5",     "backspace", "up",     "down",
                           "left",  "right",  "tab",    "space",     "delete", "home",
                           "end",   "return", "escape", ""};
    for (const char* name : names) {
        sink_->apply(event::Key{name});
    }
    // Sixteen names go in and fourteen keys come out: "f5" and the empty name are dropped without
    // disturbing their neighbours. "ENTER" and "return" both arrive as Return.
    EXPECT_EQ(
        observer_->take_delivered().keys,
        (std::vector<std::string>{"Return", "Escape", "BackSpace", "Up", "Down", "Left", "Right",
                                  "Tab", "space", "Delete", "Home", "End", "Return", "Escape"}));
}

// The expected text is separate because it can differ from the input: "\r\n" arrives as a single
// Return, so the eight characters of "a\tb\r\nc\nd" become seven key presses.
struct TextCase {
    const char* label;
    const char* text;
    // What a client reads; line breaks and tabs arrive as Return and Tab.
    const char32_t* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.label;
}

class X11TextTest : public X11SynthTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(X11TextTest, ArrivesAsTypedCharactersAndTheKeymapIsRestoredAfterwards) {
    const TextCase& c = GetParam();
    const std::vector<unsigned long> mapping_before = observer_->keyboard_mapping();
    const std::u32string expected = c.expected;
    // Events are read while the text is being typed, because a keycode may be lent to another
    // character before the text ends. The count works because each char32_t of the expected text,
    // emoji included, is one key press.
    const Delivered seen =
        observer_->watch([&] { sink_->apply(event::Text{c.text}); }, expected.size());
    EXPECT_EQ(seen.text, expected) << ::testing::PrintToString(seen.keys);

    // Closing the sink is what must give lent keycodes back, so the mapping is compared after this
    // and not straight after typing.
    sink_.reset();
    EXPECT_EQ(observer_->keyboard_mapping(), mapping_before);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    X11TextTest,
    ::testing::Values(TextCase{"cyrillic", "привет", U"привет"},
                      TextCase{"accented_latin", "é", U"é"},
                      TextCase{"cjk", "日本", U"日本"},
                      TextCase{"emoji", "😀", U"😀"},
                      TextCase{"ascii_with_case_and_punctuation", "Hi, you!", U"Hi, you!"},
                      TextCase{"line_breaks_and_tabs", "a\tb\r\nc\nd", U"a\tb\nc\nd"},
                      // More distinct characters than an X server has spare keycodes, so keycodes
                      // are lent again while the text is typed.
                      TextCase{
                          "more_characters_than_spare_keycodes",
                          "Съешь же ещё этих мягких французских булок, да выпей чаю. Quick fox!",
                          U"Съешь же ещё этих мягких французских булок, да выпей чаю. Quick fox!"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(X11SynthTest, TwoSinksTypingAtOnceEachGetTheirOwnKeycodes) {
    const std::vector<unsigned long> mapping_before = observer_->keyboard_mapping();
    auto other = open_sink(1.8);
    ASSERT_NE(other, nullptr);
    // Ten key presses are awaited, five from each text. Each sink is used by one thread, so what
    // is shared is the server's keymap and not a sink.
    const Delivered seen = observer_->watch(
        [&] {
            std::thread second([&] { other->apply(event::Text{"日本語中文"}); });
            sink_->apply(event::Text{"абвгд"});
            second.join();
        },
        10);
    // The two texts interleave in any order; each character must arrive as itself.
    std::u32string typed = seen.text;
    // Sorting by code point removes the interleaving. The expected string is written in that
    // order: the Cyrillic letters first, then the ideographs from U+4E2D up to U+8A9E.
    std::sort(typed.begin(), typed.end());
    EXPECT_EQ(typed, U"абвгд中文日本語");

    // Both sinks must be closed before comparing, since each may still have keycodes on loan.
    sink_.reset();
    other.reset();
    EXPECT_EQ(observer_->keyboard_mapping(), mapping_before);
}

// Sessions start and end on their own threads while others inject: Xlib's per-extension
// list of displays changes as connections open and close, and XTest requests look
// themselves up in it. Bounded: 4 threads, 25 sinks each.
TEST(X11ConcurrentSinksTest, OpeningAndClosingOnSeveralThreadsWhileOthersMove) {
    if (!have_display()) {
        GTEST_SKIP() << "no X display";
    }
    // Worker threads just count failures here; the one assertion runs on the main thread after
    // every worker has been joined.
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 25; ++round) {
                auto synth = open_synthesizer();
                if (!synth) {
                    ++failed;
                    continue;
                }
                for (int move = 0; move < 5; ++move) {
                    // Alternates +1 and -1, so five moves shift the pointer by at most one pixel
                    // in total. The synthesizer is closed at the end of each round, which makes
                    // openings and closings overlap with other threads' moves.
                    synth.value()->move_by(move % 2 == 0 ? 1 : -1, 0);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed, 0);
}

TEST(X11LostServerTest, SinkOutlivesItsServerAndTheNextSinkIsDryRun) {
    if (!have_display()) {
        GTEST_SKIP() << "no X display";
    }
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    // Declared after the server, so DISPLAY is restored before the server object is destroyed.
    // Until then both open_sink() and best_sink() look at the private server and leave the shared
    // one alone.
    const ScopedDisplay display(server.name().c_str());
    auto sink = open_sink(1.8);
    ASSERT_NE(sink, nullptr);
    sink->apply(event::Text{"ж"}); // lends a keycode that can no longer be given back

    // stop() waits for the process to exit, so the events below meet a server that is already
    // gone, without a race against its shutdown.
    server.stop();
    const InputEvent events[] = {event::Move{10, 10},   event::Down{},        event::Up{},
                                 event::Click{"right"}, event::Scroll{1, 1},  event::Text{"жё"},
                                 event::Key{"enter"},   event::Move{-10, -10}};
    // There is nothing to compare here: the check is that the process survives. Xlib's default
    // reaction to a lost connection is to exit the program, which would end the whole test run.
    for (const InputEvent& event : events) {
        sink->apply(event);
    }
    // Destruction is part of the test too, because the sink still has a keycode on loan from a
    // server that no longer answers.
    sink.reset();

    ::testing::internal::CaptureStdout();
    // DISPLAY still names the stopped server, so no synthesizer can be opened and the fallback has
    // to be chosen.
    const auto next = best_sink(1.8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[input] synth недоступен — DRY-RUN\n");
    EXPECT_NE(dynamic_cast<DryRun*>(next.get()), nullptr);
}

} // namespace
} // namespace velto
