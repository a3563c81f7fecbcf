#pragma once

#include "velto_ffi/velto_agent.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velto::app {

class Velto;

// Connecting to a listed computer: one connect, and on a pairing error exactly one PIN
// attempt; failures become the notice "Не удалось подключиться: …". Each tap runs its own
// attempt.
class ConnectFlow : public QObject {
    Q_OBJECT
  public:
    struct Deps {
        Velto& core;
        // This device's name, read at each attempt.
        std::function<QString()> deviceName;
        // The PIN dialog for a computer name; nothing when cancelled.
        std::function<std::optional<QString>(const QString& name)> askPin;
        // A transient notice at the bottom of the home screen.
        std::function<void(const QString&)> notify;
        // Opens the pad page for the connected computer.
        std::function<void(const VeltoAgent&)> openPad;
    };

    explicit ConnectFlow(Deps deps, QObject* parent = nullptr);

    // `_tapAgent`. A row marked as this computer is refused with a notice.
    void tapAgent(const VeltoAgent& agent);
    // "Подключиться по адресу…": an address typed by the user (IPv4, IPv6 or a host name,
    // with or without a port), resolved off the interface thread, then tapAgent.
    void connectToAddress(const QString& typed);

  private:
    // After the connect without a PIN: the pad, the PIN dialog and a second connect, or the
    // notice.
    void afterFirstAnswer(const VeltoAgent& agent, const QString& name, const QJsonObject& answer);
    // After the connect with the PIN: the pad or the notice.
    void afterPinAnswer(const VeltoAgent& agent, const QJsonObject& answer);

    Deps deps_;
};

// True when `agent` answered from this machine (loopback or one of its own addresses).
bool isThisComputer(const VeltoAgent& agent);

} // namespace velto::app
