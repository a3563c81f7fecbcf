#pragma once

#include <QColor>
#include <QIcon>

// The home screen's own symbols, drawn with QPainter so that they follow the theme's colours.
namespace velto::app::home_icons {

// A monitor on a stand; `filled` draws a solid screen (the title mark), else an outline.
QIcon desktop(const QColor& color, bool filled);
// An arrow into a tray: a newer version is ready.
QIcon update(const QColor& color);
// A circular arrow.
QIcon refresh(const QColor& color);
// Three horizontal lines.
QIcon menu(const QColor& color);

} // namespace velto::app::home_icons
