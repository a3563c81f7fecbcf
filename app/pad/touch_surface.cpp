#include "pad/touch_surface.h"

#include "pad/pad_gestures.h"
#include "shell/theme.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <limits>

namespace velto::app {
namespace {

// The mouse's finger identifier, far from any touch point identifier.
constexpr int kMouseFinger = std::numeric_limits<int>::min();

// A mouse event that a touch screen caused: the touch itself has already been handled.
bool fromTouch(const QMouseEvent* event) {
    return event->device() != nullptr &&
           event->device()->type() == QInputDevice::DeviceType::TouchScreen;
}

} // namespace

TouchSurface::TouchSurface(PadGestures& gestures, QWidget* parent)
    : QWidget(parent), gestures_(gestures) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAccessibleName(tr("Тачпад"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* hint = new QLabel(tr("Тачпад\n1 палец — курсор · тап — клик\n"
                               "2 пальца — прокрутка"),
                            this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setAlignment(Qt::AlignCenter);
    // Touches and clicks on the hint belong to the surface.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette dim = hint->palette();
    dim.setColor(QPalette::WindowText, theme::kTextDim);
    hint->setPalette(dim);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint, 0, Qt::AlignCenter);
}

bool TouchSurface::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        touch(static_cast<QTouchEvent*>(event));
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void TouchSurface::touch(QTouchEvent* event) {
    if (event->type() == QEvent::TouchCancel) {
        // Qt names no points here: the whole sequence is gone.
        gestures_._onPtrCancel();
        return;
    }
    for (const QEventPoint& point : event->points()) {
        switch (point.state()) {
        case QEventPoint::Pressed:
            gestures_._onPtrDown(point.id(), point.position());
            break;
        case QEventPoint::Updated:
            gestures_._onPtrMove(point.id(), point.position());
            break;
        case QEventPoint::Released:
            gestures_._onPtrUp(point.id());
            break;
        default:
            // Stationary points carry no new position.
            break;
        }
    }
}

void TouchSurface::mousePressEvent(QMouseEvent* event) {
    if (fromTouch(event)) {
        return;
    }
    if (event->button() == Qt::LeftButton) {
        gestures_._onPtrDown(kMouseFinger, event->position());
    } else if (event->button() == Qt::RightButton) {
        gestures_._onSecondaryPress();
    }
}

void TouchSurface::mouseMoveEvent(QMouseEvent* event) {
    if (!fromTouch(event)) {
        gestures_._onPtrMove(kMouseFinger, event->position());
    }
}

void TouchSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (!fromTouch(event) && event->button() == Qt::LeftButton) {
        gestures_._onPtrUp(kMouseFinger);
    }
}

// Qt delivers a double click as press, release, double click, release: the double click
// event is the second press, so a double click is two taps and a triple click three.
void TouchSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TouchSurface::wheelEvent(QWheelEvent* event) {
    gestures_._onWheel(event->angleDelta().y());
    event->accept();
}

void TouchSurface::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath area;
    area.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(area, theme::kSurface);
    painter.setPen(theme::kDivider);
    painter.drawPath(area);
}

} // namespace velto::app
