/*
 * Builds the tray menu and switches the tray between its idle look and the one naming a
 * controller. The shown controller is remembered, so repeated calls with the same value leave the
 * tray alone.
 */
#include "shell/tray_presence.h"

#include <QCoreApplication>

namespace velto::app {

const QString TrayPresence::kIcon = QStringLiteral(":/assets/tray/velto.png");
const QString TrayPresence::kControlledIcon = QStringLiteral(":/assets/tray/velto-controlled.png");

// Ids are fixed per item and do not follow position: with a controller the order is 1, 2, 4, 5, 6,
// 3, so "exit" keeps id 3 in both forms.
QList<TrayMenuItem> trayMenu(const std::optional<QString>& controller) {
    QList<TrayMenuItem> items = {
        {1, QStringLiteral("show"),
         QCoreApplication::translate("velto::app::TrayPresence", "Открыть Velto"), false, true},
        {2, QString(), QString(), true, false},
    };
    if (controller) {
        items.append({4, QStringLiteral("controller"),
                      QCoreApplication::translate("velto::app::TrayPresence", "Управляет: %1")
                          .arg(*controller),
                      false, false});
        items.append({5, QStringLiteral("disconnect"),
                      QCoreApplication::translate("velto::app::TrayPresence", "Отключить"), false,
                      true});
        items.append({6, QString(), QString(), true, false});
    }
    items.append({3, QStringLiteral("exit"),
                  QCoreApplication::translate("velto::app::TrayPresence", "Закрыть"), false, true});
    return items;
}

void TrayPresence::show(const std::optional<QString>& controller) {
    // `shown_` starts empty, so a first call without a controller changes nothing and relies on
    // the idle icon and menu set at start. After "A" was shown, "A" again is skipped, while
    // nullopt brings the idle look back.
    if (tray_ == nullptr || tray_->menu().isEmpty() || controller == shown_) {
        return;
    }
    shown_ = controller;
    tray_->setIcon(controller ? kControlledIcon : kIcon);
    tray_->setToolTip(controller ? QCoreApplication::translate("velto::app::TrayPresence",
                                                               "Velto — управляет: %1")
                                       .arg(*controller)
                                 : QStringLiteral("Velto"));
    tray_->setContextMenu(trayMenu(controller));
}

} // namespace velto::app
