/*
 * Turns vertical drags by one finger or the left mouse button into scroll amounts for the gestures
 * object, and paints the strip. Touch and mouse share one drag state, the last height: a press
 * sets it, each move sends the difference through _dragTo, and a release or cancel empties it. The
 * wheel bypasses that state.
 */
#include "pad/scroll_strip.h"

#include "pad/pad_gestures.h"
#include "shell/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <QWheelEvent>

namespace velto::app {
namespace {

// A triangle pointing up (direction -1) or down (+1), centred on `centre`.
QPolygonF arrow(QPointF centre, int direction) {
    constexpr double half = 7;
    // The y axis grows downwards, so direction -1 puts the tip 7 above the centre and the base 3.5
    // below it.
    const double tip = direction * half;
    return QPolygonF({centre + QPointF(0, tip), centre + QPointF(-half, -tip / 2),
                      centre + QPointF(half, -tip / 2)});
}

} // namespace

ScrollStrip::ScrollStrip(PadGestures& gestures, QWidget* parent)
    : QWidget(parent), gestures_(gestures) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAccessibleName(tr("Прокрутка"));
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

bool ScrollStrip::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin: {
        const auto* touch = static_cast<QTouchEvent*>(event);
        if (!touch->points().isEmpty()) {
            dragFinger_ = touch->points().first().id();
            lastY_ = touch->points().first().position().y();
        }
        // Accepting the begin event makes Qt deliver the rest of the touch sequence here.
        event->accept();
        return true;
    }
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // The point's own state decides, not the event type: the dragging finger may lift while
        // others stay down, and that arrives as an update.
        for (const QEventPoint& point : static_cast<QTouchEvent*>(event)->points()) {
            if (point.id() != dragFinger_) {
                continue;
            }
            if (point.state() == QEventPoint::Updated) {
                _dragTo(point.position().y());
            } else if (point.state() == QEventPoint::Released) {
                lastY_.reset();
            }
        }
        event->accept();
        return true;
    case QEvent::TouchCancel:
        lastY_.reset();
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void ScrollStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        lastY_ = event->position().y();
    }
}

void ScrollStrip::mouseMoveEvent(QMouseEvent* event) {
    // With only another button held there is no stored height, so nothing is sent.
    _dragTo(event->position().y());
}

void ScrollStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        lastY_.reset();
    }
}

void ScrollStrip::wheelEvent(QWheelEvent* event) {
    gestures_._onWheel(event->angleDelta().y());
    event->accept();
}

void ScrollStrip::_dragTo(double y) {
    if (!lastY_) {
        return;
    }
    const double dy = y - *lastY_;
    // Stored on every move, so each event sends only its own step: heights 100, 110, 115 give dy
    // 10, then 5.
    lastY_ = y;
    gestures_._sendScroll(-dy);
}

void ScrollStrip::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath area;
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    area.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(area, theme::kSurface);
    painter.setPen(theme::kDivider);
    painter.drawPath(area);

    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::kTextDim);
    const double middle = width() / 2.0;
    painter.drawPolygon(arrow(QPointF(middle, 22), -1));
    painter.drawPolygon(arrow(QPointF(middle, height() - 22.0), 1));

    // The word reads top to bottom: turned a quarter turn clockwise about the centre.
    painter.setPen(theme::kTextDim);
    QFont font = painter.font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    painter.setFont(font);
    painter.translate(middle, height() / 2.0);
    painter.rotate(90);
    // After the turn x runs down the strip, so the text's width comes from the height, less 40 at
    // each end for the arrows: height 300 gives x from -110 to 110.
    const QRectF along(-height() / 2.0 + 40, -middle, height() - 80.0, width());
    painter.drawText(along, Qt::AlignCenter, tr("ПРОКРУТКА"));
}

} // namespace velto::app
