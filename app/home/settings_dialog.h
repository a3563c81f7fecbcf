#pragma once

#include <QDialog>

namespace velto::app {

class SquareSwitch;

// "Настройки": the "Сразу Online" row and "Готово". The switch only asks; the home screen
// applies the change and then shows the value with setImmediateOnline().
class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    SettingsDialog(bool immediateOnline, QWidget* parent);

    void setImmediateOnline(bool value);

  signals:
    void immediateOnlineRequested(bool value);

  private:
    SquareSwitch* switch_;
};

} // namespace velto::app
