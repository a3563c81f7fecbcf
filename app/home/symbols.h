#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The program's own drawings, painted with QPainter on a 24 by 24 canvas scaled to where they
// go, so that they stay sharp at any size, follow the theme's colours and need no image files.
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

// A monitor on a stand; `filled` draws a solid screen (the title mark), else an outline.
QIcon desktopIcon(const QColor& colour, bool filled);
// An arrow into a tray: a newer version is ready.
QIcon updateIcon(const QColor& colour);
// A circular arrow.
QIcon refreshIcon(const QColor& colour);
// Three horizontal lines.
QIcon menuIcon(const QColor& colour);

} // namespace velto::app::symbols
