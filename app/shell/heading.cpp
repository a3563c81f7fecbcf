/*
 * Turns a label into a bold heading whose size is a multiple of the font it already has.
 */
#include "shell/heading.h"

#include <QFont>
#include <QLabel>

namespace velto::app {
namespace {

qreal scaleOf(HeadingSize size) {
    switch (size) {
    case HeadingSize::title:
        return 1.45;
    case HeadingSize::large:
        return 1.3;
    case HeadingSize::medium:
        return 1.2;
    case HeadingSize::small:
        return 1.15;
    }
    return 1.0;
}

} // namespace

void makeHeading(QLabel& label, HeadingSize size) {
    QFont font = label.font();
    font.setBold(true);
    // Scales the current size, so a second call would enlarge it again: 10 pt as `title` becomes
    // 14.5 pt.
    font.setPointSizeF(font.pointSizeF() * scaleOf(size));
    label.setFont(font);
}

} // namespace velto::app
