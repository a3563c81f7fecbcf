#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The home screen's own drawings, painted with QPainter so that they stay sharp at any
// scale and need no image files.
namespace velto::app::symbols {

// A rounded tile faintly tinted in the symbol's colour, holding the symbol for the
// peer's system word ("windows", "macos", "android", "linux"; exact, case-sensitive), or a
// dim generic computer for any other word.
void paintOsLogo(QPainter& painter, const QRectF& tile, const QString& os);
// The same as an image of `size` logical pixels.
QPixmap osLogo(const QString& os, int size, qreal devicePixelRatio);

// A tile with a phone (a controller) or a computer, for the trusted devices list.
QPixmap peerSymbol(bool controller, int size, qreal devicePixelRatio);

// A chevron pointing right, filling `box`.
void paintChevron(QPainter& painter, const QRectF& box, const QColor& colour);

QIcon pencilIcon();
QIcon binIcon();

} // namespace velto::app::symbols
