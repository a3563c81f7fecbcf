#pragma once

#include <QWidget>

namespace velto::app {

class Velto;

// The touchpad and keyboard for one connected computer. Closing it (its back control or
// Alt+Left) ends the session with one disconnect and emits closed(); the opener then removes
// the page.
class PadPage : public QWidget {
    Q_OBJECT
  public:
    PadPage(Velto& core, QString title, QWidget* parent = nullptr);

  signals:
    void closed();

  private:
    Velto& core_;
    QString title_;
};

} // namespace velto::app
