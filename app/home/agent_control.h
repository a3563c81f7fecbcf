#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace velto::app {

class Velto;

// What the agent card shows.
struct AgentState {
    // The service is believed to run.
    bool on = false;
    // A switch-over is under way; further requests are dropped until it ends.
    bool busy = false;
    // Reported by the service when it started.
    std::optional<QString> pin;
    // The controller connected now, by name and by fingerprint.
    std::optional<QString> peer;
    std::optional<QString> peerFp;
    // "Отключить" is under way for that controller.
    bool disconnecting = false;
    // Where the service sends input ("portal", "x11" or "dry"), as it last reported.
    std::optional<QString> input;
    // Why input does not reach the desktop as it should, as the service last reported.
    std::optional<QString> inputError;
    // The portal interface's version (0: not the portal, or not known).
    int portalVersion = 0;
    // This computer's certificate fingerprint, for controllers to compare before the PIN.
    std::optional<QString> fingerprint;
    // Why the service replaced its PIN lately ("pairing" or "lockout"), while the card says so.
    std::optional<QString> pinChanged;
};

// Control of this computer: switches the core's agent service on and off, restores its state
// at start, follows the connected controller with a status poll and ends that controller's
// session on request. Every core call runs in the facade's workers: the state says `busy` (or
// `disconnecting`) while one is under way.
class AgentControl : public QObject {
    Q_OBJECT
  public:
    struct Deps {
        Velto& core;
        // Given to the service when it starts; read at each start.
        std::function<QString()> deviceName;
        // A transient notice for the user.
        std::function<void(const QString&)> notify;
        std::chrono::milliseconds pollInterval{2000};
        // How long the card says that the PIN has changed.
        std::chrono::milliseconds pinNoteDuration{60000};
    };

    explicit AgentControl(Deps deps, QObject* parent = nullptr);

    const AgentState& state() const { return state_; }

    // Switches the service on or off; a request while busy is dropped.
    void toggle(bool on);
    // Shows a service that already runs; with `immediateOnline` starts one
    // that does not. Busy until the service's state is known.
    void restore(bool immediateOnline);
    // Stops following the service; the service itself keeps running.
    void stopPoll();
    // "Отключить": ends the sessions of the controller shown, then looks at the status again.
    void disconnectPeer();

  signals:
    void changed();

  private:
    void switchOn();
    void switchOff();
    void endBusy();
    void startPoll();
    void pollOnce();
    void showPeer(const QJsonObject& status);
    // Takes the PIN of a status; when the service replaced it since the last look, says why
    // for a while. True when something changed.
    bool followPin(const QJsonObject& status);
    void forgetPinChanges();

    Deps deps_;
    AgentState state_;
    // `agentPoll`: ticks while the service runs and follows its `peer`.
    QTimer* poll_;
    // A status request is under way; ticks meanwhile are skipped.
    bool asking_ = false;
    // Asked again while a request was under way: ask once more when it is answered.
    bool askAgain_ = false;
    // Counts switch-overs, so a status answered for an earlier service is not shown.
    int generation_ = 0;
    // The service's count of PIN replacements as last seen; unknown until a status tells it
    // (a service found running may have replaced its PIN before this card looked).
    std::optional<qint64> pinChanges_;
    // Ends the note that the PIN changed.
    QTimer* pinNote_;
};

} // namespace velto::app
