/*
 * Draws the logos, list symbols and toolbar icons from vector shapes. Each symbol function works
 * in 24 by 24 canvas units, and onCanvas() maps them onto the real box, so coordinates and pen
 * widths scale together. Logos and peer symbols first paint a tinted tile and then the symbol
 * inside its margin, while the icon functions go through icon(), which runs the same drawing once
 * per size and stores the results. Pixmaps come from image(), which gives the drawing a fresh
 * painter on a transparent ground.
 */
#include "home/symbols.h"

#include "shell/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <functional>

namespace velto::app::symbols {
namespace {

const QColor kWindowsBlue{0x3A, 0x9B, 0xFF};
const QColor kAppleSilver{0xDD, 0xE0, 0xE6};
const QColor kAndroidGreen{0x3D, 0xDC, 0x84};
const QColor kLinuxAmber{0xF5, 0xB5, 0x2E};
const QColor kGenericWhite{0xB8, 0xBD, 0xC6};

// Runs `draw` with the painter mapped so that `box` reads as a 24 by 24 canvas.
void onCanvas(QPainter& painter, const QRectF& box, const std::function<void(QPainter&)>& draw) {
    // Everything the drawing changes (transform, pen, brush) ends at the restore, so a symbol may
    // leave the painter in any state. The save resets nothing, though: a symbol starts with the
    // pen and brush the caller had.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The move comes before the scale, or the box's offset would be scaled as well. For a 48 pixel
    // box at (10, 0) the scale is 2, and canvas point (12, 12) lands at (34, 24).
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    draw(painter);
    painter.restore();
}

// The pen of every outlined symbol: round ends and corners.
QPen stroke(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void tile(QPainter& painter, const QRectF& box, QColor tint) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // About 15 percent of 255. The tint is a copy, so the shared colour constant keeps its full
    // opacity for the symbol drawn on top.
    tint.setAlpha(38);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // In proportion to the width, so the tile keeps its shape at any size: a 50 pixel tile gets
    // corners of 12.
    const qreal radius = box.width() * 0.24;
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}

// The symbol sits in the tile's middle, with a margin of a fifth on each side.
QRectF inner(const QRectF& box) {
    // Taken from the width and used on all four sides, which suits a square box. A 40 pixel tile
    // has a margin of 8 and leaves 24, where one canvas unit is exactly one pixel.
    const qreal margin = box.width() * 0.2;
    return box.adjusted(margin, margin, -margin, -margin);
}

void windows(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kWindowsBlue);
    const qreal side = 10.0;
    const qreal gap = 2.0;
    // Splits what the panes leave over: (24 - 20 - 2) / 2 = 1. The panes then start at 1 and 13
    // and the last one ends at 23, one unit from the edge on both sides.
    const qreal start = (24.0 - 2 * side - gap) / 2;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            p.drawRoundedRect(
                QRectF(start + column * (side + gap), start + row * (side + gap), side, side), 1.2,
                1.2);
        }
    }
}

void apple(QPainter& p) {
    // Two overlapping rounds make the body, a round cut gives the bite, a leaf sits on top.
    QPainterPath body;
    body.addEllipse(QRectF(3.0, 7.0, 10.5, 15.0));
    body.addEllipse(QRectF(10.5, 7.0, 10.5, 15.0));
    // The two rounds overlap between x 10.5 and 13.5. Under the default odd-even rule that strip
    // would count as outside and become a hole; it has to be set before simplified() merges them.
    body.setFillRule(Qt::WindingFill);
    QPainterPath notch;
    notch.addEllipse(QRectF(10.0, 5.2, 4.0, 3.6));
    QPainterPath bite;
    bite.addEllipse(QRectF(18.0, 10.0, 6.5, 6.5));
    // The notch and the bite are cut out of the path rather than painted over, so the tile shows
    // through them whatever its colour.
    const QPainterPath shape = body.simplified().subtracted(notch).subtracted(bite);
    p.setPen(Qt::NoPen);
    p.setBrush(kAppleSilver);
    p.drawPath(shape);
    p.save();
    // The origin moves to the leaf's centre first, and the ellipse is drawn around (0, 0), so the
    // rotation turns the leaf in place instead of swinging it about the canvas corner.
    p.translate(14.5, 4.0);
    p.rotate(-40);
    p.drawEllipse(QRectF(-1.6, -3.4, 3.2, 6.8));
    p.restore();
}

void android(QPainter& p) {
    p.setBrush(kAndroidGreen);
    p.setPen(Qt::NoPen);
    // Head: the upper half of a round, with two antennae.
    p.drawPie(QRectF(5.0, 4.0, 14.0, 12.0), 0, 180 * 16);
    p.setPen(QPen(kAndroidGreen, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8.4, 5.6), QPointF(6.8, 3.0));
    p.drawLine(QPointF(15.6, 5.6), QPointF(17.2, 3.0));
    // Off again after the antennae, or the eyes would get a green outline 1.2 wide.
    p.setPen(Qt::NoPen);
    // The eyes are painted over the head in a theme colour, not cut out like the bite in apple(),
    // so they don't take on the tile's tint.
    p.setBrush(theme::kSurface);
    p.drawEllipse(QPointF(9.4, 7.4), 0.9, 0.9);
    p.drawEllipse(QPointF(14.6, 7.4), 0.9, 0.9);
    // Body, arms and legs.
    p.setBrush(kAndroidGreen);
    // The head's flat edge lies at y 10, the middle of its 4 to 16 box, and the body begins at
    // 10.6, which leaves a thin neck gap. The arms keep a similar gap of 0.8 from the body's
    // sides.
    QPainterPath body;
    body.addRoundedRect(QRectF(5.0, 10.6, 14.0, 9.0), 2.0, 2.0);
    p.drawPath(body);
    p.drawRoundedRect(QRectF(1.8, 10.8, 2.4, 6.5), 1.2, 1.2);
    p.drawRoundedRect(QRectF(19.8, 10.8, 2.4, 6.5), 1.2, 1.2);
    // The legs start at 18, above the body's lower edge at 19.6. The overlap in one colour hides
    // the seam and the legs' rounded tops.
    p.drawRoundedRect(QRectF(8.0, 18.0, 2.6, 5.0), 1.3, 1.3);
    p.drawRoundedRect(QRectF(13.4, 18.0, 2.6, 5.0), 1.3, 1.3);
}

void penguin(QPainter& p) {
    const QColor body{0x1A, 0x1C, 0x20};
    const QColor belly{0xF2, 0xF2, 0xEE};
    // A dark body with a light rim, so it stands out on the dark tile.
    p.setPen(QPen(QColor(0xE8, 0xE8, 0xE8, 200), 0.8));
    p.setBrush(body);
    QPainterPath shape;
    shape.addEllipse(QRectF(7.0, 1.5, 10.0, 9.5));
    shape.addEllipse(QRectF(4.5, 7.0, 15.0, 15.0));
    p.drawPath(shape.simplified());
    // Only the dark body has the rim. From here on shapes are plain fills, and each covers those
    // before it: whites, then pupils, then beak and feet.
    p.setPen(Qt::NoPen);
    p.setBrush(belly);
    p.drawEllipse(QRectF(7.5, 9.5, 9.0, 11.5));
    p.drawEllipse(QPointF(10.3, 5.6), 1.3, 1.5);
    p.drawEllipse(QPointF(13.7, 5.6), 1.3, 1.5);
    p.setBrush(body);
    // The pupils sit 0.3 lower than the whites and 0.3 nearer the middle, so the penguin looks
    // down at its beak.
    p.drawEllipse(QPointF(10.6, 5.9), 0.6, 0.7);
    p.drawEllipse(QPointF(13.4, 5.9), 0.6, 0.7);
    p.setBrush(kLinuxAmber);
    QPainterPath beak;
    beak.moveTo(10.2, 7.6);
    beak.lineTo(13.8, 7.6);
    beak.lineTo(12.0, 9.6);
    beak.closeSubpath();
    p.drawPath(beak);
    p.drawEllipse(QRectF(5.0, 20.0, 6.5, 3.0));
    p.drawEllipse(QRectF(12.5, 20.0, 6.5, 3.0));
}

void computer(QPainter& p, const QColor& colour) {
    p.setPen(stroke(colour, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 4.0, 19.0, 12.5), 1.8, 1.8);
    // The stand starts on the screen's lower edge, 4 + 12.5 = 16.5. It stops half a unit above the
    // foot's line, and the pen's width and round ends close that gap.
    p.drawLine(QPointF(12.0, 16.5), QPointF(12.0, 20.0));
    p.drawLine(QPointF(7.5, 20.5), QPointF(16.5, 20.5));
}

void phone(QPainter& p, const QColor& colour) {
    p.setPen(stroke(colour, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6.5, 2.0, 11.0, 20.0), 2.4, 2.4);
    // The button is a fill without a pen; a 1.8 pen would add 0.9 to its radius of 1.1.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(12.0, 18.6), 1.1, 1.1);
}

// Here `size` counts logical pixels and the pixmap holds size times ratio: 34 at a ratio of 2
// gives 68 by 68 real pixels, still drawn as a box from 0 to 34.
QPixmap
image(int size, qreal devicePixelRatio, const std::function<void(QPainter&, QRectF)>& draw) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // Must be set before the painter opens on the pixmap, since the painter takes its logical
    // coordinates from it.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined; the fill also gives it the alpha channel that the
    // tile's corners need.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, QRectF(0, 0, size, size));
    return pixmap;
}

// Drawn afresh at every even size from 16 to 48, which holds each size the program shows an
// icon at and twice that for dense screens, so none is scaled from another.
QIcon icon(const std::function<void(QPainter&)>& draw) {
    QIcon result;
    // Makes 17 pixmaps, and `draw` has run for the last time when this returns. That is why the
    // icon functions below may capture their colour by reference. The icon keeps pixels, not the
    // drawing, so another colour needs a new icon.
    for (int size = 16; size <= 48; size += 2) {
        result.addPixmap(
            image(size, 1.0, [&](QPainter& painter, QRectF box) { onCanvas(painter, box, draw); }));
    }
    return result;
}

} // namespace

void paintOsLogo(QPainter& painter, const QRectF& box, const QString& os) {
    std::function<void(QPainter&)> symbol;
    QColor tint;
    if (os == QLatin1String("windows")) {
        symbol = windows;
        tint = kWindowsBlue;
    } else if (os == QLatin1String("macos")) {
        symbol = apple;
        tint = kAppleSilver;
    } else if (os == QLatin1String("android")) {
        symbol = android;
        tint = kAndroidGreen;
    } else if (os == QLatin1String("linux")) {
        symbol = penguin;
        tint = kLinuxAmber;
    } else {
        // The wrapper supplies the colour, because computer() takes two arguments and `symbol` is
        // called with one.
        symbol = [](QPainter& p) {
            computer(p, kGenericWhite);
        };
        tint = kGenericWhite;
    }
    // The tile goes first, or its tint would lie over the symbol.
    tile(painter, box, tint);
    onCanvas(painter, inner(box), symbol);
}

QPixmap osLogo(const QString& os, int size, qreal devicePixelRatio) {
    return image(size, devicePixelRatio,
                 [&](QPainter& painter, QRectF box) { paintOsLogo(painter, box, os); });
}

QPixmap peerSymbol(bool controller, int size, qreal devicePixelRatio) {
    return image(size, devicePixelRatio, [&](QPainter& painter, QRectF box) {
        // Both kinds share the neutral tile, so only the drawing tells a phone from a computer.
        tile(painter, box, kGenericWhite);
        onCanvas(painter, inner(box), [&](QPainter& p) {
            if (controller) {
                phone(p, kGenericWhite);
            } else {
                computer(p, kGenericWhite);
            }
        });
    });
}

void paintChevron(QPainter& painter, const QRectF& box, const QColor& colour) {
    onCanvas(painter, box, [&](QPainter& p) {
        // The width is in canvas units: in a 12 pixel box the line comes out 1.1 pixels thick.
        p.setPen(stroke(colour, 2.2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QList<QPointF>{{9.0, 5.0}, {16.0, 12.0}, {9.0, 19.0}});
    });
}

QIcon pencilIcon() {
    return icon([](QPainter& p) {
        p.setPen(stroke(theme::kText, 1.7));
        p.setBrush(Qt::NoBrush);
        QPainterPath pencil;
        pencil.moveTo(4.0, 20.0);
        pencil.lineTo(5.0, 15.5);
        pencil.lineTo(16.0, 4.5);
        pencil.lineTo(19.5, 8.0);
        pencil.lineTo(8.5, 19.0);
        pencil.closeSubpath();
        p.drawPath(pencil);
        // Marks off the pencil's end. Both points lie on its long edges (x + y is 20.5 on one and
        // 27.5 on the other), so moving an edge means moving this line too.
        p.drawLine(QPointF(13.8, 6.7), QPointF(17.3, 10.2));
    });
}

QIcon binIcon() {
    return icon([](QPainter& p) {
        p.setPen(stroke(theme::kRed, 1.7));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(4.0, 6.5), QPointF(20.0, 6.5));
        p.drawPolyline(QList<QPointF>{{9.0, 6.5}, {9.5, 3.8}, {14.5, 3.8}, {15.0, 6.5}});
        // Left open at the top, where the lid's line at the same height of 6.5 closes it. The can
        // narrows from 12 units to 9.6.
        QPainterPath can;
        can.moveTo(6.0, 6.5);
        can.lineTo(7.2, 20.5);
        can.lineTo(16.8, 20.5);
        can.lineTo(18.0, 6.5);
        p.drawPath(can);
        p.drawLine(QPointF(10.2, 10.0), QPointF(10.5, 17.0));
        p.drawLine(QPointF(13.8, 10.0), QPointF(13.5, 17.0));
    });
}

QIcon desktopIcon(const QColor& colour, bool filled) {
    return icon([&](QPainter& p) {
        p.setPen(stroke(colour, 1.8));
        p.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 2, 2);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
    });
}

QIcon updateIcon(const QColor& colour) {
    return icon([&](QPainter& p) {
        // No brush is set here or in refreshIcon(): the fresh painter from image() has none, so
        // the open paths stay lines and aren't filled.
        p.setPen(stroke(colour, 1.8));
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

QIcon refreshIcon(const QColor& colour) {
    return icon([&](QPainter& p) {
        p.setPen(stroke(colour, 1.8));
        // Arc angles count in sixteenths of a degree from three o'clock, and a negative span runs
        // clockwise. From 60 degrees, 300 clockwise ends at 120, which leaves a gap of 60 at the
        // top.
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

QIcon menuIcon(const QColor& colour) {
    return icon([&](QPainter& p) {
        p.setPen(stroke(colour, 1.8));
        for (const qreal y : {6.5, 12.0, 17.5}) {
            p.drawLine(QPointF(4.5, y), QPointF(19.5, y));
        }
    });
}

} // namespace velto::app::symbols
