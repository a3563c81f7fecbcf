#pragma once

#include "home/pairing_prompt.h"
#include "velto_ffi/velto.h"
#include "velto_ffi/velto_agent.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velto::app {

class RemoteSession;

// Connecting to a listed computer: one connect, and when the agent wants a PIN exactly one PIN
// attempt; failures become the notice "Не удалось подключиться: …". The PIN dialog names the
// computer's short key and warns when a computer trusted at that address or by that name now
// shows another key. A computer that knows only the older pairing gets the PIN only after the
// person agreed to it. One attempt at a time: taps while one runs are ignored, and an attempt
// waits for a session still being closed.
class ConnectFlow : public QObject {
    Q_OBJECT
  public:
    struct Deps {
        // The program's one session, which the attempt opens.
        RemoteSession& session;
        // Read for the trust list before a PIN is asked for.
        Velto& core;
        // This device's name, read at each attempt.
        std::function<QString()> deviceName;
        // The PIN dialog; nothing when cancelled.
        std::function<std::optional<QString>(const PinPrompt&)> askPin;
        // Consent to the older pairing for a computer name; false when refused.
        std::function<bool(const QString& name)> askLegacyConsent;
        // A transient notice at the bottom of the home screen.
        std::function<void(const QString&)> notify;
        // Opens the pad page for the connected computer.
        std::function<void(const VeltoAgent&)> openPad;
    };

    explicit ConnectFlow(Deps deps, QObject* parent = nullptr);

    // Connects to the tapped computer. A row marked as this computer is refused with a notice; a
    // tap while an attempt runs is ignored.
    void tapAgent(const VeltoAgent& agent);
    // "Подключиться по адресу…": an address typed by the user (IPv4, IPv6 or a host name,
    // with or without a port), resolved off the interface thread, then tapAgent.
    void connectToAddress(const QString& typed);

    // The computer an attempt is under way for (with the typed text as its name while a
    // typed name is looked up).
    const std::optional<VeltoAgent>& connecting() const { return attempt_; }
    bool busy() const { return attempt_.has_value(); }

  signals:
    void busyChanged();

  private:
    void begin(const VeltoAgent& agent);
    void end();
    // After the connect without a PIN: the pad, pairing, or the notice.
    void afterFirstAnswer(const VeltoAgent& agent, const QString& name, const QJsonObject& answer);
    // The agent asked for a PIN: the trust list is read, then the dialogs run.
    void pair(const VeltoAgent& agent, const QString& name, const QJsonObject& answer);
    void askAndSend(const VeltoAgent& agent,
                    const QString& name,
                    const QJsonObject& answer,
                    const QList<QJsonObject>& trusted);
    void sendPin(const VeltoAgent& agent, const QString& name, const QString& pin, Pairing pairing);
    // After the connect with the PIN: the pad, consent to the older pairing, or the notice.
    void afterPinAnswer(const VeltoAgent& agent,
                        const QString& name,
                        const QString& pin,
                        Pairing pairing,
                        const QJsonObject& answer);

    Deps deps_;
    // The attempt under way, from the tap until the pad opens, the notice shows or the PIN
    // dialog is cancelled.
    std::optional<VeltoAgent> attempt_;
};

// True when `agent` answered from this machine (loopback or one of its own addresses).
bool isThisComputer(const VeltoAgent& agent);

} // namespace velto::app
