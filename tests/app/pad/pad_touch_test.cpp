// The touchpad's rules driven by touch events on the page: QTest touch sequences for whole
// points, hand-made touch events where fingers move by fractions of a point.
#include "pad_fixture.h"

#include <functional>

namespace velto::app {
namespace {

using input_json::click;
using input_json::move;
using input_json::scroll;
using State = QEventPoint::State;

// Plays touch gestures on the pad page and compares the input events that reach the fake core with
// an expected list. Each row of kCases holds a name, a function that drives the fixture, and the
// JSON texts expected in core_.sent; one parameterised test runs them all. Time is the fixture's
// nowMs_, moved forward by hand, so the tap limit does not depend on how fast the test runs. QTest
// sequences give whole points, while fixture.touch() takes QPointF and can carry fractions.
struct TouchCase {
    const char* name;
    std::function<void(PadFixture&)> gesture;
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes of the struct.
void PrintTo(const TouchCase& c, std::ostream* os) {
    *os << c.name;
}

// Fingers 0..count-1 side by side at height y, moved together by dy per event, each finger
// in the same event; then lifted.
void fingersTogether(PadFixture& t, int count, double dy, int events) {
    std::vector<PadFixture::Finger> fingers;
    for (int id = 0; id < count; ++id) {
        // Fingers start 40 points apart, at x = 60, 100, 140, so each is a distinct point and only
        // the height changes later.
        fingers.push_back({id, State::Pressed, QPointF(60.0 + 40 * id, 200)});
    }
    t.touch(t.surface_, fingers);
    for (int e = 0; e < events; ++e) {
        // All fingers are changed before the single touch() call below, so their average travel in
        // that event is exactly dy.
        for (auto& f : fingers) {
            f.state = State::Updated;
            f.at.ry() += dy;
        }
        t.touch(t.surface_, fingers);
    }
    // Longer than a tap may last. Gestures that never scroll would otherwise end as a quick touch
    // and add a click to the list.
    t.nowMs_ += 300;
    for (auto& f : fingers) {
        f.state = State::Released;
    }
    t.touch(t.surface_, fingers);
}

// A drag on the scroll strip by dy per event.
void stripDrag(PadFixture& t, int dy, int events) {
    // Half the strip's width keeps the finger on the strip; only y changes during the drag.
    QPoint at(ScrollStrip::kWidth / 2, 200);
    QTest::touchEvent(t.strip_, PadFixture::touchscreen()).press(0, at);
    for (int e = 0; e < events; ++e) {
        at.ry() += dy;
        QTest::touchEvent(t.strip_, PadFixture::touchscreen()).move(0, at);
    }
    QTest::touchEvent(t.strip_, PadFixture::touchscreen()).release(0, at);
}

// Order matters in the expected lists. The two scroll areas have opposite signs: two fingers
// moving down on the surface give scroll(-1), a drag down the strip gives scroll(1).
const TouchCase kCases[] = {
    {"TapUnder250msClicks",
     [](PadFixture& t) {
         // The temporary sequence sends its event when it is destroyed at the end of the
         // statement, so each QTest::touchEvent statement is one separate event.
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).press(0, {100, 100});
         t.nowMs_ += 249;
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).release(0, {100, 100});
     },
     {click("left")}},
    {"TouchOf250msDoesNotClick",
     [](PadFixture& t) {
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).press(0, {100, 100});
         // The limit itself is already too long: 249 ms clicks, 250 ms does not.
         t.nowMs_ += 250;
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).release(0, {100, 100});
     },
     {}},
    {"DragMovesByEachEventsDeltaAndDoesNotClick",
     [](PadFixture& t) {
         // Finger id 3 shows that the first finger need not have id 0. The clock stands still, so
         // only the movement keeps this from being a click. Deltas are 103 - 100 = 3 and 98 - 100
         // = -2, then 0 and 1.
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).press(3, {100, 100});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).move(3, {103, 98});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).move(3, {103, 99});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).release(3, {103, 99});
     },
     {move(3, -2), move(0, 1)}},
    {"MovesOf0_4PointsSendNothingHoweverMany",
     [](PadFixture& t) {
         t.touch(t.surface_, {{0, State::Pressed, {100, 100}}});
         QPointF at(100, 100);
         // The finger ends 20 points away on both axes, yet nothing is sent: moves this small are
         // dropped event by event, not added up.
         for (int e = 0; e < 50; ++e) {
             at += QPointF(0.4, 0.4);
             t.touch(t.surface_, {{0, State::Updated, at}});
         }
         t.nowMs_ += 300;
         t.touch(t.surface_, {{0, State::Released, at}});
     },
     {}},
    {"QuickTouchWithOnlySmallMovesStillClicks",
     [](PadFixture& t) {
         t.touch(t.surface_, {{0, State::Pressed, {100, 100}}});
         // Half a point on each axis does not count as a drag, so the touch is still a tap when it
         // ends 100 ms after the press.
         t.touch(t.surface_, {{0, State::Updated, {100.5, 99.5}}});
         t.nowMs_ += 100;
         t.touch(t.surface_, {{0, State::Released, {100.5, 99.5}}});
     },
     {click("left")}},
    {"TwoFingersDown6PointsScrollOneStepUp",
     [](PadFixture& t) {
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .press(0, {60, 200})
             .press(1, {100, 200});
         // Six events of one point each add up to the 6 points of one step, so whole-point travel
         // is kept between events.
         for (int y = 201; y <= 206; ++y) {
             QTest::touchEvent(t.surface_, PadFixture::touchscreen())
                 .move(0, {60, y})
                 .move(1, {100, y});
         }
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .release(0, {60, 206})
             .release(1, {100, 206});
     },
     {scroll(-1)}},
    {"TwoFingersUp12PointsScrollTwoStepsDown",
     [](PadFixture& t) { fingersTogether(t, 2, -1, 12); },
     {scroll(1), scroll(1)}},
    {"TwoFingersMoving0_4PerEventNeverScroll",
     [](PadFixture& t) { fingersTogether(t, 2, 0.4, 100); },
     {}},
    {"ThreeFingersMoving0_6PerEventNeverScroll",
     [](PadFixture& t) { fingersTogether(t, 3, 0.6, 100); },
     {}},
    {"QuickTwoFingerTouchWithoutScrollingClicks",
     [](PadFixture& t) {
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .press(0, {60, 200})
             .press(1, {100, 200});
         // Both fingers land and lift together within the limit, and the result is one left click,
         // not one for each finger.
         t.nowMs_ += 120;
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .release(0, {60, 200})
             .release(1, {100, 200});
     },
     {click("left")}},
    {"TapTimeCountsFromTheFirstFinger",
     [](PadFixture& t) {
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).press(0, {60, 200});
         t.nowMs_ += 200;
         // Finger 0 is listed at its old position, so the only news in this event is the second
         // finger landing.
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .move(0, {60, 200})
             .press(1, {100, 200});
         // The lift comes 300 ms after the first finger but only 100 ms after the second; a clock
         // restarted by the second finger would give a click.
         t.nowMs_ += 100;
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .release(0, {60, 200})
             .release(1, {100, 200});
     },
     {}},
    {"FingerLeftAfterScrollingMovesThePointer",
     [](PadFixture& t) {
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .press(0, {60, 200})
             .press(1, {100, 200});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .move(0, {60, 212})
             .move(1, {100, 212});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .release(0, {60, 212})
             .move(1, {100, 212});
         // The remaining finger is measured from its own last position, (100, 212), not from the
         // average of the two: that gives move(4, -2).
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).move(1, {104, 210});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).release(1, {104, 210});
     },
     // 6 points of average travel per finger event: one step each.
     {scroll(-1), scroll(-1), move(4, -2)}},
    {"FingerLandingOrLiftingDoesNotScroll",
     [](PadFixture& t) {
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .press(0, {60, 100})
             .press(1, {100, 100});
         // The third finger lands far below, so the average height jumps from 100 to (100 + 100 +
         // 400) / 3 = 200 without any finger moving. Counted as travel, that would be 16 steps.
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .move(0, {60, 100})
             .move(1, {100, 100})
             .press(2, {140, 400});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .move(0, {60, 100})
             .move(1, {100, 100})
             .move(2, {140, 400});
         // The lift brings the average back from 200 to 100, the same jump the other way.
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .move(0, {60, 100})
             .move(1, {100, 100})
             .release(2, {140, 400});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .move(0, {60, 100})
             .move(1, {100, 100});
         t.nowMs_ += 300;
         QTest::touchEvent(t.surface_, PadFixture::touchscreen())
             .release(0, {60, 100})
             .release(1, {100, 100});
     },
     {}},
    {"CancelledTouchNeverClicks",
     [](PadFixture& t) {
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).press(0, {100, 100});
         t.cancelTouch(t.surface_);
         // The clock has not moved since the first press, so that press sends no click because it
         // was cancelled, not because it was too long.
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).press(1, {100, 100});
         QTest::touchEvent(t.surface_, PadFixture::touchscreen()).release(1, {100, 100});
     },
     // Only the second, complete touch.
     {click("left")}},
    {"StripDraggedDown6PointsScrollsOneStepDown",
     [](PadFixture& t) { stripDrag(t, 1, 6); },
     {scroll(1)}},
    {"StripDraggedUp6PointsScrollsOneStepUp",
     [](PadFixture& t) { stripDrag(t, -1, 6); },
     {scroll(-1)}},
    {"StripKeepsWhatIsLeftOfAStep",
     [](PadFixture& t) {
         // 5 + 1 + 8 = 14 points over three drags. The second drag completes the first step at 6,
         // the third completes another at 12, and 2 points are left; lifting the finger does not
         // clear the remainder.
         stripDrag(t, 1, 5);
         stripDrag(t, 1, 1);
         stripDrag(t, 1, 8);
     },
     {scroll(1), scroll(1)}},
    {"SecondFingerLandingStartsAFreshRemainder",
     [](PadFixture& t) {
         stripDrag(t, 1, 5);
         // Two fingers moving up scroll the same way as the strip dragged down. If the strip's 5
         // points were kept, 5 + 2 = 7 would make a step.
         fingersTogether(t, 2, -1, 2);
     },
     {}},
};

class PadTouchTest : public PadFixture, public ::testing::WithParamInterface<TouchCase> {};

// GoogleTest builds a new fixture for each row, so no scroll remainder or held finger reaches the
// next case.
TEST_P(PadTouchTest, SendsWhatTheGestureMeans) {
    GetParam().gesture(*this);
    EXPECT_EQ(core_.sent, GetParam().expected);
}

// The names become part of the test names, which must be unique and hold only letters, digits and
// underscores; hence 0_4 for 0.4.
INSTANTIATE_TEST_SUITE_P(Gestures, PadTouchTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(info.param.name);
});

} // namespace
} // namespace velto::app
