#include "qt_tray.h"

#include <QCursor>
#include <QIcon>

namespace velto::host {

QtTray::QtTray(QObject* parent) : app::Tray(parent) {}

QtTray::~QtTray() = default;

// Shown even with no tray on the desktop yet: at login the panel often starts after the
// program, and Qt docks a shown icon into a tray as soon as one appears.
bool QtTray::setIcon(const QString& resourcePath) {
    const QIcon image(resourcePath);
    if (image.isNull()) {
        return false;
    }
    // A later change keeps the icon, its place in the panel and its menu.
    if (icon_) {
        icon_->setIcon(image);
        return true;
    }
    icon_ = std::make_unique<QSystemTrayIcon>(image);
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    emit primaryPressed();
                } else if (reason == QSystemTrayIcon::Context) {
                    emit secondaryPressed();
                }
            });
    icon_->show();
    return true;
}

bool QtTray::setToolTip(const QString& text) {
    if (!icon_) {
        return false;
    }
    icon_->setToolTip(text);
    return true;
}

bool QtTray::setContextMenu(const QList<app::TrayMenuItem>& items) {
    if (!icon_) {
        return false;
    }
    // The old menu may be the one whose item led here: it goes once that click is handled.
    if (menu_) {
        menu_.release()->deleteLater();
    }
    menu_ = std::make_unique<QMenu>();
    menu_->setAccessibleName(QStringLiteral("Velto"));
    for (const app::TrayMenuItem& item : items) {
        if (item.separator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(item.label);
        action->setEnabled(item.enabled);
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { emit menuItemClicked(id); });
    }
    items_ = items;
    // Installed, so the desktop's own tray (StatusNotifier) can show it too.
    icon_->setContextMenu(menu_.get());
    return true;
}

void QtTray::popUpContextMenu() {
    // Qt may already have opened the installed menu for this click.
    if (menu_ && !menu_->isVisible()) {
        menu_->popup(QCursor::pos());
    }
}

bool QtTray::destroy() {
    if (icon_) {
        icon_->hide();
        icon_.reset();
    }
    return true;
}

bool QtTray::isShown() const {
    return icon_ && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

QRect QtTray::geometry() const {
    return icon_ ? icon_->geometry() : QRect();
}

} // namespace velto::host
