#pragma once

#include "pad/pad_keyboard.h"
#include "pad/pad_page.h"
#include "pad/scroll_strip.h"
#include "pad/touch_surface.h"
#include "recording_velto.h"

#include <QLineEdit>
#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>
#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

// Readable failures: GoogleTest prints QStrings as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace velto::app {

// A pad page on screen over an open session, with a recording facade and a clock the test
// moves by hand. A lost session is looked for, and taken up again, within milliseconds.
// Members are public so that case tables can drive the page.
class PadFixture : public ::testing::Test {
  public:
    static constexpr ReconnectPolicy kQuickReconnect{std::chrono::milliseconds(400),
                                                     std::chrono::milliseconds(40),
                                                     std::chrono::milliseconds(160)};

    PadFixture()
        : session_({.core = core_,
                    .reconnect = kQuickReconnect,
                    .checkInterval = std::chrono::milliseconds(20)}),
          page_(core_, session_, QStringLiteral("studio"), nullptr, [this] { return nowMs_; }) {
        VeltoAgent studio;
        studio.name = QStringLiteral("studio");
        studio.addr = QStringLiteral("192.0.2.10:45400");
        session_.open(studio, QStringLiteral("Laptop"), QString(),
                      [](std::optional<QJsonObject>) {});
        EXPECT_TRUE(core_.settle());
        EXPECT_TRUE(session_.isOpen());
        page_.resize(480, 720);
        page_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page_));
        surface_ = page_.findChild<TouchSurface*>();
        strip_ = page_.findChild<ScrollStrip*>();
        field_ = page_.findChild<QLineEdit*>();
    }

    static QPointingDevice* touchscreen() {
        static QPointingDevice* device = QTest::createTouchDevice();
        return device;
    }

    // One touch event on `widget`, through the window system as a touch screen delivers it,
    // with points that may lie between pixels (QTest's touch sequences take whole pixels):
    // (finger, state, position in the widget), every finger still down listed.
    struct Finger {
        int id;
        QEventPoint::State state;
        QPointF at;
    };
    void touch(QWidget* widget, const std::vector<Finger>& fingers) {
        QWidget* window = widget->window();
        QList<QEventPoint> points;
        for (const Finger& f : fingers) {
            const QPointF global = widget->mapToGlobal(f.at);
            points.append(QEventPoint(f.id, f.state, window->mapFromGlobal(global), global));
        }
        qt_handleTouchEventv2(window->windowHandle(), touchscreen(), points);
        QCoreApplication::processEvents();
    }

    // The platform taking the current touch away.
    void cancelTouch(QWidget* widget) {
        QTouchEvent event(QEvent::TouchCancel, touchscreen());
        QApplication::sendEvent(widget, &event);
    }

    // A mouse event on the surface at a position that may lie between pixels.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, surface_->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(surface_, &event);
    }

    void wheel(QWidget* widget, int angleDelta) {
        const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angleDelta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }

    void activate() {
        page_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page_));
    }

    RecordingVelto core_;
    RemoteSession session_;
    qint64 nowMs_ = 1'700'000'000'000;
    PadPage page_;
    TouchSurface* surface_ = nullptr;
    ScrollStrip* strip_ = nullptr;
    QLineEdit* field_ = nullptr;
};

} // namespace velto::app
