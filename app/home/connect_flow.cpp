#include "home/connect_flow.h"

#include <utility>

namespace velto::app {

ConnectFlow::ConnectFlow(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

void ConnectFlow::tapAgent(const VeltoAgent&) {}

void ConnectFlow::connectToAddress(const QString&) {}

bool isThisComputer(const VeltoAgent&) {
    return false;
}

} // namespace velto::app
