#pragma once

#include "velto_ffi/velto.h"
#include "velto_ffi/velto_agent.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace velto::app {

// How a lost session is taken up again.
struct ReconnectPolicy {
    // New attempts start only this long after the loss.
    std::chrono::milliseconds window{30'000};
    // The pause before the second attempt; it doubles up to `longestDelay`.
    std::chrono::milliseconds firstDelay{500};
    std::chrono::milliseconds longestDelay{4'000};
};

// The program's one controller session, as the core keeps it in its single session slot. It
// opens the session, notices when the agent or the network ended it (the core's session state,
// looked at a few times a second, or a send that failed), takes it up again with the same
// agent while the reconnect window lasts, and closes it. A session the person at the agent
// ended is not taken up again. Every call that can wait runs in the
// facade's workers, one at a time: a session the core opened is closed exactly once, also when
// the pad is left while an attempt is still under way.
class RemoteSession : public QObject {
    Q_OBJECT
  public:
    enum class State {
        // No session; a new one may be opened.
        Idle,
        Connecting,
        Open,
        // Lost; attempts to take it up again run or are scheduled. Input is dropped.
        Reconnecting,
        // Being closed; Idle follows.
        Closing,
    };

    struct Deps {
        Velto& core;
        ReconnectPolicy reconnect = {};
        // How often the core's session state is looked at while the session is open.
        std::chrono::milliseconds checkInterval{250};
    };

    explicit RemoteSession(Deps deps, QObject* parent = nullptr);

    State state() const { return state_; }
    bool isOpen() const { return state_ == State::Open; }

    // Opens a session with `agent` (only from Idle: false otherwise). `done` gets the core's
    // answer, or nothing when the worker failed; with `ok` the session is Open. `pairing`
    // says whether the person agreed to the older pairing for this attempt.
    bool open(const VeltoAgent& agent,
              const QString& name,
              const QString& pin,
              Velto::ConnectDone done,
              Pairing pairing = Pairing::Exchange);
    // Runs `then` once the session is Idle: at once, or when the close under way ends.
    void whenIdle(std::function<void()> then);
    // Ends the session (a running attempt is waited for first); nothing when Idle.
    void close();
    // A send found the session gone.
    void reportLost();

  signals:
    void stateChanged(velto::app::RemoteSession::State state);
    // The session ended for good (taking it up again failed, or the person at the agent ended
    // it); `reason` tells the person why. The session closes by itself.
    void gaveUp(const QString& reason);

  private:
    void setState(State state);
    void check();
    // The session ended with this velto_session_state.
    void ended(int state);
    void lose();
    void attempt();
    void afterAttempt(const std::optional<QJsonObject>& answer);
    void giveUp(const QString& reason);
    void finishClose();
    std::chrono::milliseconds windowLeft() const;

    Deps deps_;
    State state_ = State::Idle;
    // The agent and this device's name for the session, reused by every attempt.
    VeltoAgent agent_;
    QString name_;
    // Looks at the core's session state while Open.
    QTimer* check_;
    // The pause before the next attempt.
    QTimer* retry_;
    std::chrono::milliseconds nextDelay_{0};
    // When the window of the present loss started.
    std::chrono::steady_clock::time_point lostAt_;
    // A connect runs in a worker; its answer decides what comes next.
    bool attempting_ = false;
    // What the last attempt failed with, for the notice should the window close.
    std::optional<CoreError> lastError_;
    std::vector<std::function<void()>> whenIdle_;
};

} // namespace velto::app
