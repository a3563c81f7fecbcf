#pragma once

#include "shell/facilities.h"

#include <QList>
#include <QString>

#include <optional>

namespace velto::app {

// The tray menu: "Открыть Velto", a separator and "Закрыть"; while a controller drives this
// computer, also its name (an item that does nothing) and "Отключить", above "Закрыть".
QList<TrayMenuItem> trayMenu(const std::optional<QString>& controller = std::nullopt);

// The tray icon, "Velto" and its menu as they are; while a controller drives this computer,
// an icon with a mark of its own, the controller's name in the tooltip and the menu, and
// "Отключить". Changes the tray only when what it shows changes, and never a tray whose
// set-up failed at start (it has no menu then).
class TrayPresence {
  public:
    static const QString kIcon;
    static const QString kControlledIcon;

    explicit TrayPresence(Tray* tray) : tray_(tray) {}

    void show(const std::optional<QString>& controller);

  private:
    Tray* tray_;
    // What the tray shows now: nobody (nullopt inside) until a controller is shown.
    std::optional<QString> shown_;
};

} // namespace velto::app
