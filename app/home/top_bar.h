#pragma once

#include "shell/update_service.h"

#include <QWidget>

#include <optional>

class QToolButton;

namespace velto::app {

class BusyIndicator;

// The home screen's top bar: the title mark and "Velto", then the actions: update (only while
// one is known), trusted devices, refresh (a disabled spinner during a discovery), settings.
class TopBar : public QWidget {
    Q_OBJECT
  public:
    explicit TopBar(QWidget* parent = nullptr);

    void setUpdate(const std::optional<UpdateInfo>& update);
    void setScanning(bool scanning);

  signals:
    void updateClicked();
    void trustClicked();
    void refreshClicked();
    void settingsClicked();

  protected:
    // Enter presses a focused action, as Space does.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QToolButton* update_;
    QToolButton* refresh_;
    BusyIndicator* spinner_;
};

} // namespace velto::app
