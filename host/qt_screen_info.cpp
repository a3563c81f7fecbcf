/*
 * Asks Qt for the primary screen at each call; without one the rectangle is empty.
 */
#include "qt_screen_info.h"

#include <QGuiApplication>
#include <QScreen>

namespace velto::host {

QRect QtScreenInfo::availableGeometry() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

} // namespace velto::host
