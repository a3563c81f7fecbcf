#include "home/computer_list.h"

namespace velto::app {

ComputerList::ComputerList(QWidget* parent) : QWidget(parent) {}

void ComputerList::setAgents(const QList<VeltoAgent>&) {}

void ComputerList::setScanning(bool) {}

} // namespace velto::app
