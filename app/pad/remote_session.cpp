#include "pad/remote_session.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace velto::app {
namespace {

// velto_session_state: ended by the agent or the network (worth reconnecting), or by the person
// at the agent (not).
constexpr int kEnded = -3;
constexpr int kEndedThere = -4;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Failures that another attempt cannot mend: the agent wants a PIN again (it revoked us), or
// it is not the computer we paired with.
bool hopeless(const CoreError& error) {
    static const QStringList codes = {
        core_codes::kPinRequired,     QStringLiteral("pin_wrong"),
        QStringLiteral("locked_out"), QStringLiteral("agent_unverified"),
        QStringLiteral("identity"),   QStringLiteral("trust_file")};
    return codes.contains(error.code);
}

// The reason as the person reads it, never empty.
QString reasonText(const CoreError& error) {
    const QString text = describe(error);
    return text.isEmpty()
               ? QCoreApplication::translate("velto::app::RemoteSession", "компьютер не отвечает")
               : text;
}

bool succeeded(const std::optional<QJsonObject>& answer) {
    return answer && answer->value(QLatin1String("ok")).toBool();
}

} // namespace

RemoteSession::RemoteSession(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), check_(new QTimer(this)), retry_(new QTimer(this)) {
    check_->setInterval(deps_.checkInterval);
    connect(check_, &QTimer::timeout, this, &RemoteSession::check);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &RemoteSession::attempt);
}

bool RemoteSession::open(const VeltoAgent& agent,
                         const QString& name,
                         const QString& pin,
                         Velto::ConnectDone done,
                         Pairing pairing) {
    if (state_ != State::Idle) {
        return false;
    }
    agent_ = agent;
    name_ = name;
    setState(State::Connecting);
    auto opened = [this, done = std::move(done)](std::optional<QJsonObject> answer) {
        if (succeeded(answer)) {
            setState(State::Open);
            check_->start();
        } else {
            // A failed connect leaves no session behind.
            setState(State::Idle);
        }
        done(std::move(answer));
    };
    if (pairing == Pairing::Legacy) {
        deps_.core.connectLegacy(agent.addr, name, pin, this, std::move(opened));
    } else {
        deps_.core.connect(agent.addr, name, pin, this, std::move(opened));
    }
    return true;
}

void RemoteSession::whenIdle(std::function<void()> then) {
    if (state_ == State::Idle) {
        then();
        return;
    }
    whenIdle_.push_back(std::move(then));
}

void RemoteSession::close() {
    switch (state_) {
    case State::Open:
        check_->stop();
        setState(State::Closing);
        finishClose();
        return;
    case State::Reconnecting:
        retry_->stop();
        setState(State::Closing);
        // An attempt under way is waited for: whatever it opened is closed with the rest.
        if (!attempting_) {
            finishClose();
        }
        return;
    case State::Idle:
    case State::Connecting:
    case State::Closing:
        // Nothing open, an open that reports by itself, or a close already under way.
        return;
    }
}

void RemoteSession::reportLost() {
    if (state_ != State::Open) {
        return;
    }
    // The core tells why it is gone: a send only knows that it is.
    int state = kEnded;
    try {
        state = deps_.core.sessionState();
    } catch (const CoreUnavailable&) {
    }
    ended(state == kEndedThere ? kEndedThere : kEnded);
}

void RemoteSession::setState(State state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    emit stateChanged(state);
    if (state == State::Idle) {
        // Each waiter may open a session: the state is looked at again before the next one.
        std::vector<std::function<void()>> waiting = std::exchange(whenIdle_, {});
        for (auto& then : waiting) {
            whenIdle(std::move(then));
        }
    }
}

void RemoteSession::check() {
    if (state_ != State::Open) {
        return;
    }
    try {
        const int state = deps_.core.sessionState();
        if (state != 0) {
            ended(state);
        }
    } catch (const CoreUnavailable&) {
        // A core without the call: only a failed send tells of a loss.
    }
}

void RemoteSession::ended(int state) {
    if (state == kEndedThere) {
        // The person at that computer chose to end it: taking it up again would overrule them.
        check_->stop();
        giveUp(tr("Управление завершено на компьютере «%1»").arg(agent_.name));
        return;
    }
    lose();
}

void RemoteSession::lose() {
    check_->stop();
    lostAt_ = Clock::now();
    nextDelay_ = deps_.reconnect.firstDelay;
    lastError_.reset();
    setState(State::Reconnecting);
    attempt();
}

void RemoteSession::attempt() {
    if (state_ != State::Reconnecting || attempting_) {
        return;
    }
    attempting_ = true;
    // Trusted by now: no PIN. An agent that asks for one has revoked us.
    deps_.core.connect(agent_.addr, name_, QString(), this,
                       [this](std::optional<QJsonObject> answer) { afterAttempt(answer); });
}

void RemoteSession::afterAttempt(const std::optional<QJsonObject>& answer) {
    attempting_ = false;
    if (state_ == State::Closing) {
        // The pad was left meanwhile: what the attempt opened is closed now.
        finishClose();
        return;
    }
    if (succeeded(answer)) {
        setState(State::Open);
        check_->start();
        return;
    }
    const auto lostWith = [this](const QString& reason) {
        return tr("Связь с «%1» потеряна: %2").arg(agent_.name, reason);
    };
    if (!answer) {
        giveUp(lostWith(errorText(core_codes::kUnavailable)));
        return;
    }
    const CoreError error = errorOf(*answer).value_or(CoreError{});
    if (error.code == core_codes::kPinRequired) {
        giveUp(tr("«%1» больше не доверяет этому устройству: подключитесь заново с PIN")
                   .arg(agent_.name));
        return;
    }
    if (hopeless(error)) {
        giveUp(lostWith(reasonText(error)));
        return;
    }
    lastError_ = error;
    const milliseconds left = windowLeft();
    if (left <= milliseconds::zero()) {
        giveUp(lostWith(reasonText(*lastError_)));
        return;
    }
    retry_->start(std::min(nextDelay_, left));
    nextDelay_ = std::min(nextDelay_ * 2, deps_.reconnect.longestDelay);
}

void RemoteSession::giveUp(const QString& reason) {
    setState(State::Closing);
    emit gaveUp(reason);
    // The lost session still sits in the core's slot: closing it frees the slot.
    finishClose();
}

void RemoteSession::finishClose() {
    deps_.core.disconnect(this, [this] { setState(State::Idle); });
}

milliseconds RemoteSession::windowLeft() const {
    return deps_.reconnect.window -
           std::chrono::duration_cast<milliseconds>(Clock::now() - lostAt_);
}

} // namespace velto::app
