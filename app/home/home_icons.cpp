/*
 * Paints the home screen's line icons in a colour given by the caller. Each icon function passes
 * its strokes to draw(), which runs them at once on a transparent pixmap and wraps the result in a
 * QIcon, so capturing the arguments by reference is fine. Nothing is cached: each call paints
 * anew.
 */
#include "home/home_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace velto::app::home_icons {
namespace {

// Symbols are drawn on a 24×24 grid at twice the size, so they stay sharp on dense screens.
QIcon draw(const std::function<void(QPainter&)>& paint) {
    constexpr int kScale = 2;
    QPixmap pixmap(24 * kScale, 24 * kScale);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and copied into the icon.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(kScale, kScale);
        paint(painter);
    }
    // Set only after painting: a painter opened on a pixmap with ratio 2 would scale by itself, on
    // top of scale() above. The 48 pixels now count as 24 logical ones.
    pixmap.setDevicePixelRatio(kScale);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Active);
    return icon;
}

// The width is in grid units, so 1.8 becomes 3.6 pixels at double size.
QPen stroke(const QColor& color) {
    return QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

QIcon desktop(const QColor& color, bool filled) {
    return draw([&](QPainter& p) {
        p.setPen(stroke(color));
        p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 2, 2);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
    });
}

QIcon update(const QColor& color) {
    return draw([&](QPainter& p) {
        p.setPen(stroke(color));
        p.drawLine(QPointF(12, 3), QPointF(12, 14));
        QPainterPath head;
        head.moveTo(7.5, 9.5);
        head.lineTo(12, 14);
        head.lineTo(16.5, 9.5);
        p.drawPath(head);
        QPainterPath tray;
        tray.moveTo(4, 15);
        tray.lineTo(4, 20);
        tray.lineTo(20, 20);
        tray.lineTo(20, 15);
        p.drawPath(tray);
    });
}

QIcon refresh(const QColor& color) {
    return draw([&](QPainter& p) {
        p.setPen(stroke(color));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 60° and turning by −300° ends at −240°, which is 120°, and leaves a 60° gap
        // at the top.
        const QRectF circle(5, 5, 14, 14);
        // From the top, clockwise most of the way round.
        p.drawArc(circle, 60 * 16, -300 * 16);
        QPainterPath head;
        head.moveTo(15.2, 3.2);
        head.lineTo(15.8, 7.2);
        head.lineTo(11.8, 7.9);
        p.drawPath(head);
    });
}

QIcon menu(const QColor& color) {
    return draw([&](QPainter& p) {
        p.setPen(stroke(color));
        // The bars lie 5.5 units apart around the grid's centre line at 12.
        for (const qreal y : {6.5, 12.0, 17.5}) {
            p.drawLine(QPointF(4.5, y), QPointF(19.5, y));
        }
    });
}

} // namespace velto::app::home_icons
