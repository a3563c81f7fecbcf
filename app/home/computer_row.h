#pragma once

#include "velto_ffi/velto_agent.h"

#include <QAbstractButton>

namespace velto::app {

class BusyIndicator;

// One computer of the list: a card with the system badge, the name in bold over
// "os · addr", and a chevron. A button, so that click, Space and Enter activate it and
// screen readers announce it as one.
class ComputerRow : public QAbstractButton {
    Q_OBJECT
  public:
    ComputerRow(VeltoAgent agent, bool thisComputer, QWidget* parent = nullptr);

    const VeltoAgent& agent() const { return agent_; }
    bool isThisComputer() const { return thisComputer_; }
    QString subtitle() const;

    // A connect to this computer is under way: a busy indicator takes the chevron's place and
    // screen readers are told.
    void setConnecting(bool connecting);
    bool isConnecting() const { return connecting_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    VeltoAgent agent_;
    // Marked "этот компьютер": connecting to it would drive the pointer in a loop.
    bool thisComputer_;
    bool hovered_ = false;
    bool connecting_ = false;
    BusyIndicator* busy_;
};

} // namespace velto::app
