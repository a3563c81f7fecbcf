#pragma once

#include <QColor>
#include <QString>

class QApplication;

// The dark theme with one orange accent.
namespace velto::app::theme {

inline const QColor kAccent{0xFF, 0x8A, 0x1F};
inline const QColor kBackground{0x16, 0x17, 0x1A};
inline const QColor kSurface{0x22, 0x24, 0x29};
inline const QColor kSurfaceHover{0x2B, 0x2E, 0x34};
inline const QColor kText{0xEC, 0xED, 0xEF};
inline const QColor kTextDim{0x8E, 0x93, 0x9C};
inline const QColor kDivider{0x33, 0x36, 0x3C};
inline const QColor kGreen{0x3D, 0xD6, 0x8C};
inline const QColor kRed{0xF0, 0x4A, 0x4A};

// Palette and style sheet for the whole application.
void apply(QApplication& app);

} // namespace velto::app::theme
