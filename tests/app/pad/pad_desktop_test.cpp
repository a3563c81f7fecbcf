// The page with a desktop's mouse and keyboard: the mouse is one finger, its right button a
// right click, the wheel scrolls, and the keys go to the remote computer.
#include "pad_fixture.h"

#include <QApplication>
#include <QKeySequence>

namespace velto::app {
namespace {

using input_json::click;
using input_json::key;
using input_json::move;
using input_json::scroll;

using PadMouseTest = PadFixture;

// The test's clock stands still here, so press and release fall on the same millisecond.
TEST_F(PadMouseTest, ClickWithoutMovingIsATap) {
    QTest::mouseClick(surface_, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(core_.take(), QStringList{click("left")});
}

// The page reads its time from nowMs_, so adding 250 makes a long press without waiting. The
// finger never moved, yet it was down too long for a tap, so neither a click nor a move may go
// out.
TEST_F(PadMouseTest, PressHeldFor250msSendsNothing) {
    QTest::mousePress(surface_, Qt::LeftButton, {}, QPoint(100, 100));
    nowMs_ += 250;
    QTest::mouseRelease(surface_, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(core_.take(), QStringList{});
}

// Moves are sent as differences from the previous position: (100, 100) to (110, 95) gives (10,
// -5), then (108, 95) gives (-2, 0). The release adds no click because the finger travelled.
TEST_F(PadMouseTest, DragMovesThePointerAndDoesNotClick) {
    QTest::mousePress(surface_, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(surface_, QPoint(110, 95));
    QTest::mouseMove(surface_, QPoint(108, 95));
    QTest::mouseRelease(surface_, Qt::LeftButton, {}, QPoint(108, 95));
    EXPECT_EQ(core_.take(), (QStringList{move(10, -5), move(-2, 0)}));
}

// Thirty steps of 0.4 points cover 12 points on each axis, and still nothing may be sent:
// fractions this small are not summed into a move. The fixture's own mouse() is needed because
// QTest::mouseMove takes whole pixels only.
TEST_F(PadMouseTest, MovesOf0_4PointsSendNothing) {
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    for (int e = 1; e <= 30; ++e) {
        mouse(QEvent::MouseMove, QPointF(100 + 0.4 * e, 100 - 0.4 * e), Qt::NoButton,
              Qt::LeftButton);
    }
    // Longer than the 250 ms that already rule out a tap, so the empty result speaks for the
    // movement alone.
    nowMs_ += 300;
    mouse(QEvent::MouseButtonRelease, {112, 88}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(core_.take(), QStringList{});
}

// Hovering is not a finger on the pad: the pointer moves only while the left button is held.
TEST_F(PadMouseTest, MovingWithoutAButtonSendsNothing) {
    mouse(QEvent::MouseMove, {150, 150}, Qt::NoButton, Qt::NoButton);
    mouse(QEvent::MouseMove, {180, 170}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(core_.take(), QStringList{});
}

// Moving with the right button held sends no move, and releasing 30 points further right and 20
// lower still gives one right click. The left button would have turned this into a drag.
TEST_F(PadMouseTest, RightButtonIsARightClickAndNoFinger) {
    QTest::mousePress(surface_, Qt::RightButton, {}, QPoint(100, 100));
    mouse(QEvent::MouseMove, {130, 120}, Qt::NoButton, Qt::RightButton);
    QTest::mouseRelease(surface_, Qt::RightButton, {}, QPoint(130, 120));
    EXPECT_EQ(core_.take(), QStringList{click("right")});
}

// A platform that also turns touches into mouse events must not have them counted twice.
TEST_F(PadMouseTest, MouseEventsMadeFromTouchesAreIgnored) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // Qt's buttons() lists what is down after the event, so a release no longer includes the
        // button that went up.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        // Passing the touch screen as the event's device is what marks it as made from a touch.
        // The same press and release from a mouse would be a tap, as in the first test.
        QMouseEvent event(type, QPointF(100, 100), QPointF(100, 100),
                          surface_->mapToGlobal(QPointF(100, 100)), Qt::LeftButton, held,
                          Qt::NoModifier, touchscreen());
        QApplication::sendEvent(surface_, &event);
    }
    EXPECT_EQ(core_.take(), QStringList{});
}

// Six points downwards, from 100 to 106, make one step of scrolling. The last move comes after the
// release, and its 94 points must not add any steps.
TEST_F(PadMouseTest, DraggingTheStripScrollsLikeAFinger) {
    QTest::mousePress(strip_, Qt::LeftButton, {}, QPoint(22, 100));
    for (int y = 101; y <= 106; ++y) {
        QTest::mouseMove(strip_, QPoint(22, y));
    }
    QTest::mouseRelease(strip_, Qt::LeftButton, {}, QPoint(22, 106));
    QTest::mouseMove(strip_, QPoint(22, 200));
    EXPECT_EQ(core_.take(), QStringList{scroll(1)});
}

// One run of wheel events, sent to the strip or the surface, and the messages it must cause. Qt
// counts 120 to a notch, negative when the wheel turns down; scroll() has the opposite sign.
struct WheelCase {
    const char* name;
    bool onStrip;
    std::vector<int> angleDeltas;
    QStringList expected;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const WheelCase& c, std::ostream* os) {
    *os << c.name;
}

// What is left below a notch is kept with its sign. ThirdsAddUpAcrossDirectionChanges goes -40, 0,
// -40, -80, -120 and so scrolls once, on the last event. RemainderCarriesOver reaches -180 on its
// second event, sends a step and keeps -60, and the third event completes another -120.
const WheelCase kWheelCases[] = {
    {"NotchDownScrollsOneStepDown", false, {-120}, {scroll(1)}},
    {"NotchUpScrollsOneStepUp", false, {120}, {scroll(-1)}},
    {"TwoNotchesAtOnceAreTwoSteps", false, {-240}, {scroll(2)}},
    {"LessThanANotchWaits", false, {-100}, {}},
    {"EighthsOfANotchAddUp", false, {-15, -15, -15, -15, -15, -15, -15, -15}, {scroll(1)}},
    {"ThirdsAddUpAcrossDirectionChanges", false, {-40, 40, -40, -40, -40}, {scroll(1)}},
    {"RemainderCarriesOver", false, {-90, -90, -60}, {scroll(1), scroll(1)}},
    {"StripTakesTheWheelToo", true, {-120, 120}, {scroll(1), scroll(-1)}},
};

class PadWheelTest : public PadFixture, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(PadWheelTest, ScrollsWholeNotches) {
    for (int delta : GetParam().angleDeltas) {
        // The cast gives both branches of the conditional a common type, since strip_ and surface_
        // point to different classes.
        wheel(GetParam().onStrip ? static_cast<QWidget*>(strip_) : surface_, delta);
    }
    EXPECT_EQ(core_.sent, GetParam().expected);
}

// The name becomes part of the test's name, so it must be unique in the table and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Wheel,
                         PadWheelTest,
                         ::testing::ValuesIn(kWheelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A key pressed without modifiers and the messages it must cause; an empty list means that it
// sends nothing.
struct KeyCase {
    const char* name;
    Qt::Key key;
    QStringList expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// Return and the keypad's Enter are different keys to Qt but arrive as the same "enter". A letter
// goes out as text, not as a named key.
const KeyCase kKeyCases[] = {
    {"Escape", Qt::Key_Escape, {key("esc")}},
    {"Tab", Qt::Key_Tab, {key("tab")}},
    {"Up", Qt::Key_Up, {key("up")}},
    {"Down", Qt::Key_Down, {key("down")}},
    {"Left", Qt::Key_Left, {key("left")}},
    {"Right", Qt::Key_Right, {key("right")}},
    {"Delete", Qt::Key_Delete, {key("delete")}},
    {"Home", Qt::Key_Home, {key("home")}},
    {"End", Qt::Key_End, {key("end")}},
    {"Return", Qt::Key_Return, {key("enter")}},
    {"KeypadEnter", Qt::Key_Enter, {key("enter")}},
    {"Backspace", Qt::Key_Backspace, {key("backspace")}},
    {"Letter", Qt::Key_A, {input_json::text("a")}},
    {"ShiftDoesNothingAlone", Qt::Key_Shift, {}},
    {"FunctionKeysStayHere", Qt::Key_F5, {}},
};

class PadKeyTest : public PadFixture, public ::testing::WithParamInterface<KeyCase> {};

// The keyboard field holds the focus while the page is active; keys that reach the page
// itself (focus elsewhere on it) are treated alike.
TEST_P(PadKeyTest, PhysicalKeyGoesToTheRemoteComputer) {
    activate();
    // The checks below expect the focus to stay in the field, so it has to be there before the
    // first key.
    ASSERT_EQ(QApplication::focusWidget(), field_);
    for (QWidget* target : {static_cast<QWidget*>(field_), static_cast<QWidget*>(&page_)}) {
        QTest::keyClick(target, GetParam().key);
        EXPECT_EQ(core_.take(), GetParam().expected) << target->metaObject()->className();
        // The field must be back to its starting text with the cursor at the end after every key,
        // or the next deletion or letter would be compared with the wrong content.
        EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
        EXPECT_EQ(field_->cursorPosition(), 6);
        // Tab and the arrows normally move the focus between widgets in Qt; here they belong to
        // the remote computer and must not.
        EXPECT_EQ(QApplication::focusWidget(), field_);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, PadKeyTest, ::testing::ValuesIn(kKeyCases), [](const auto& info) {
    return std::string(info.param.name);
});

// Each key press gives its own message, and the capital H keeps its case. The field is emptied
// back to the sentinel, so letters do not pile up in it.
TEST_F(PadFixture, TypedWordArrivesLetterByLetter) {
    activate();
    QTest::keyClicks(field_, QStringLiteral("Hi!"));
    EXPECT_EQ(core_.take(),
              (QStringList{input_json::text("H"), input_json::text("i"), input_json::text("!")}));
    EXPECT_EQ(field_->text(), PadKeyboard::kSentinel);
}

TEST_F(PadFixture, AltLeftLeavesThePageWithoutSendingLeft) {
    activate();
    int closed = 0;
    QObject::connect(&page_, &PadPage::closed, [&] { ++closed; });
    // Left alone would send key("left"), as in the table above. With Alt it closes the page and
    // ends the session instead, once each.
    QTest::keyClick(field_, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(core_.disconnects, 1);
    EXPECT_EQ(core_.take(), QStringList{});
}

// Home without Control is sent, as in the table above, so the modifier alone holds it back. The
// keys go to the page itself, not to the field.
TEST_F(PadFixture, ControlShortcutsStayHere) {
    activate();
    QTest::keyClick(&page_, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&page_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(core_.take(), QStringList{});
}

} // namespace
} // namespace velto::app
