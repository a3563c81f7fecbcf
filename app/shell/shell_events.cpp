/*
 * Turns tray and window signals into actions on the main window or into the callbacks given at
 * construction. Either facility may be null; its signals are then not connected, which is why the
 * handlers for them use the pointer unchecked.
 */
#include "shell/shell_events.h"

#include "shell/facilities.h"

#include <utility>

namespace velto::app {

ShellEvents::ShellEvents(Tray* tray,
                         WindowManager* windows,
                         std::function<void()> reallyExit,
                         std::function<void()> disconnectController)
    : tray_(tray), windows_(windows), reallyExit_(std::move(reallyExit)),
      disconnectController_(std::move(disconnectController)) {
    if (tray_ != nullptr) {
        connect(tray_, &Tray::primaryPressed, this, &ShellEvents::showWindow);
        connect(tray_, &Tray::secondaryPressed, this, [this] { tray_->popUpContextMenu(); });
        connect(tray_, &Tray::menuItemClicked, this, &ShellEvents::onMenuItem);
    }
    if (windows_ != nullptr) {
        connect(windows_, &WindowManager::closeRequested, this, &ShellEvents::onClose);
    }
}

void ShellEvents::showWindow() {
    if (windows_ == nullptr) {
        return;
    }
    // A minimized window is restored first, then shown and focused.
    if (windows_->isMinimized()) {
        windows_->restore();
    }
    windows_->show();
    windows_->focus();
}

void ShellEvents::onMenuItem(int id) {
    // The id is looked up in the menu installed now, so id 3 from trayMenu() leads to "exit"
    // wherever it stands in the list. A matching item with another key, such as "controller", does
    // nothing.
    for (const TrayMenuItem& item : tray_->menu()) {
        if (item.id != id || item.separator) {
            continue;
        }
        if (item.key == QLatin1String("show")) {
            showWindow();
        } else if (item.key == QLatin1String("exit")) {
            reallyExit_();
        } else if (item.key == QLatin1String("disconnect") && disconnectController_) {
            disconnectController_();
        }
        return;
    }
}

void ShellEvents::onClose() {
    // Decided at each close: a tray panel may have appeared or gone since the start.
    if (windows_->isPreventClose() && tray_ != nullptr && tray_->isShown()) {
        windows_->hide();
        return;
    }
    reallyExit_();
}

} // namespace velto::app
