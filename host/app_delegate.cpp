/*
 * Sets the application's name, version, desktop entry, quit rule and theme; the theme step takes
 * the application object itself, so that object must exist before this runs.
 */
#include "app_delegate.h"

#include "build_info.h"
#include "shell/theme.h"

#include <QApplication>

namespace velto::host {

void AppDelegate::configure(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Velto"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velto"));
    QApplication::setApplicationVersion(QString::fromLatin1(app::kVersion));
    // Matches the desktop entry's StartupWMClass and Icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("velto"));
    QApplication::setQuitOnLastWindowClosed(false);
    app::theme::apply(app);
}

} // namespace velto::host
