#pragma once

#include <QPointF>
#include <QtGlobal>

#include <functional>
#include <map>
#include <optional>

namespace velto::app {

class PadSender;

// Milliseconds since the epoch; handed in so that the tap rule can be tested without waiting.
using MsClock = std::function<qint64()>;
MsClock systemMsClock();

// The touchpad's rules, fed with finger identifiers, positions in logical points and the
// clock: one finger moves the pointer, two or more scroll, a short touch without movement
// clicks. Widgets translate their events into these calls; nothing here knows about Qt events.
class PadGestures {
  public:
    PadGestures(PadSender& sender, MsClock nowMs);

    void _onPtrDown(int id, QPointF position);
    void _onPtrMove(int id, QPointF position);
    void _onPtrUp(int id);
    // The platform took the touch away (a system gesture, a window change), every finger
    // with it: never a click.
    void _onPtrCancel();

    // `d` points of vertical travel; six make one scroll step. Fingers moving down (positive
    // d) scroll up, like pushing the page; the scroll strip passes its drag negated.
    void _sendScroll(double d);

    // A mouse wheel turned by `angleDelta` eighths of a degree (120 per notch); positive is
    // away from the user and scrolls up.
    void _onWheel(int angleDelta);
    // A secondary mouse button: a right click, and not a finger.
    void _onSecondaryPress();

  private:
    // Average y of the fingers down, 0 with none.
    double _midY() const;

    PadSender& sender_;
    MsClock nowMs_;
    // Fingers on the surface with their latest positions.
    std::map<int, QPointF> pointers_;
    // A move or a scroll has been sent since the first finger of this touch went down.
    bool moved_ = false;
    // When the first finger of this touch went down.
    qint64 downAtMs_ = 0;
    // Average height of the fingers at the last multi-finger event.
    std::optional<double> lastMidY_;
    // Scroll travel not yet sent, in points rather than steps so that whole-point drags add
    // up exactly (six 1-point moves make exactly one step).
    double scrollAcc_ = 0;
    // Wheel rotation not yet sent, in eighths of a degree; high-resolution wheels and
    // touchpads send a notch in several parts.
    qint64 wheelAcc_ = 0;
};

} // namespace velto::app
