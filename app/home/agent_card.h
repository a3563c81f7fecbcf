#pragma once

#include "home/agent_control.h"

#include <QFrame>

class QLabel;

namespace velto::app {

class BusyIndicator;
class SquareSwitch;

// "Управление этим ПК": the switch (or a busy indicator during a switch-over), and while the
// service runs the PIN and who is connected.
class AgentCard : public QFrame {
    Q_OBJECT
  public:
    explicit AgentCard(QWidget* parent = nullptr);

    void display(const AgentState& state);

  signals:
    // The switch asks for this value.
    void toggleRequested(bool on);

  private:
    QLabel* subtitle_;
    // Where input goes, or why it does not, while the service runs.
    QLabel* input_;
    SquareSwitch* switch_;
    BusyIndicator* busy_;
    // The divider, the PIN and the status line, shown only with the service on and a PIN.
    QWidget* pinArea_;
    QLabel* pin_;
    QLabel* dot_;
    QLabel* status_;
};

} // namespace velto::app
