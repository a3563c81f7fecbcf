#pragma once

#include "shell/facilities.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace velto::host {

// The tray icon on QSystemTrayIcon.
class QtTray : public app::Tray {
    Q_OBJECT
  public:
    explicit QtTray(QObject* parent = nullptr);
    ~QtTray() override;

    bool setIcon(const QString& resourcePath) override;
    bool setToolTip(const QString& text) override;
    bool setContextMenu(const QList<app::TrayMenuItem>& items) override;
    void popUpContextMenu() override;
    bool destroy() override;
    bool isShown() const override;
    QList<app::TrayMenuItem> menu() const override { return items_; }

    // Screen rectangle of the icon (empty when unknown); for tests that click it.
    QRect geometry() const;

  private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    QList<app::TrayMenuItem> items_;
};

} // namespace velto::host
