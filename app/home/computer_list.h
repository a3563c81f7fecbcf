#pragma once

#include "velto_ffi/velto_agent.h"

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace velto::app {

// The list area of the home screen: the computers of the last discovery, or the empty-list
// view ("Поиск компьютеров…" / "Компьютеры не найдены" with "Искать снова" and the hint).
class ComputerList : public QWidget {
    Q_OBJECT
  public:
    explicit ComputerList(QWidget* parent = nullptr);

    // Replaces the rows; rows for which `isThisComputer` holds are marked as this computer.
    void setAgents(const QList<VeltoAgent>& agents);
    void setScanning(bool scanning);
    // Marks the row of the computer a connect is under way for (matched by address), or the
    // "Подключиться по адресу…" button for a computer that is not listed; nothing: none.
    void setConnecting(const std::optional<VeltoAgent>& agent);

  signals:
    // A row was activated (click, Enter or Space).
    void agentActivated(const velto::app::VeltoAgent& agent);
    // "Искать снова".
    void rescanRequested();
    // "Подключиться по адресу…".
    void connectByAddressRequested();

  private:
    void showState();

    bool scanning_ = false;
    bool hasAgents_ = false;
    // Empty-list view or the scrolling rows.
    QStackedWidget* stack_;
    QWidget* emptyView_;
    QLabel* status_;
    QPushButton* retry_;
    QWidget* rowsView_;
    QVBoxLayout* rows_;
    QPushButton* byAddress_;
    // Kept to mark rows that a newer discovery puts in.
    std::optional<VeltoAgent> connecting_;
};

} // namespace velto::app
