#pragma once

#include "home/agent_control.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace velto::app {

class BusyIndicator;
class SquareSwitch;

// "Управление этим ПК": the switch (or a busy indicator during a switch-over), and while the
// service runs the PIN, who is connected and "Отключить" to end that controller's session.
class AgentCard : public QFrame {
    Q_OBJECT
  public:
    explicit AgentCard(QWidget* parent = nullptr);

    void display(const AgentState& state);

  signals:
    // The switch asks for this value.
    void toggleRequested(bool on);
    // "Отключить" for the connected controller.
    void disconnectRequested();

  private:
    QLabel* subtitle_;
    // Where input goes, or why it does not, while the service runs.
    QLabel* input_;
    SquareSwitch* switch_;
    BusyIndicator* busy_;
    // The divider, the PIN and the status line, shown only with the service on and a PIN.
    QWidget* pinArea_;
    QLabel* pin_;
    // Says for a while that the service replaced its PIN, and why.
    QLabel* pinNote_;
    // This computer's short key, for controllers to compare before the PIN.
    QLabel* key_;
    QLabel* dot_;
    QLabel* status_;
    QPushButton* disconnect_;
    // Replaces "Отключить" while the controller's session is being ended.
    BusyIndicator* disconnecting_;
};

} // namespace velto::app
