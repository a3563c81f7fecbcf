#include "home/agent_control.h"

#include "velto_ffi/velto.h"

#include <QJsonObject>
#include <QTimer>

#include <utility>

namespace velto::app {
namespace {

std::optional<QString> textMember(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return value.toVariant().toString();
}

// An empty name counts as no controller.
std::optional<QString> peerMember(const QJsonObject& status) {
    std::optional<QString> peer = textMember(status, "peer");
    if (peer && peer->isEmpty()) {
        peer.reset();
    }
    return peer;
}

// Takes the input members of a start answer or a status; an answer without them (the
// fallback of a failed call) changes nothing. True when something changed.
bool readInput(const QJsonObject& answer, AgentState& state) {
    if (!answer.contains(QLatin1String("input"))) {
        return false;
    }
    const std::optional<QString> input = textMember(answer, "input");
    const std::optional<QString> inputError = textMember(answer, "input_error");
    const int portalVersion = answer.value(QLatin1String("portal_version")).toInt();
    const bool changed = input != state.input || inputError != state.inputError ||
                         portalVersion != state.portalVersion;
    state.input = input;
    state.inputError = inputError;
    state.portalVersion = portalVersion;
    return changed;
}

void clearInput(AgentState& state) {
    state.input.reset();
    state.inputError.reset();
    state.portalVersion = 0;
}

} // namespace

AgentControl::AgentControl(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), poll_(new QTimer(this)), pinNote_(new QTimer(this)) {
    poll_->setObjectName(QStringLiteral("agentPoll"));
    poll_->setInterval(deps_.pollInterval);
    connect(poll_, &QTimer::timeout, this, &AgentControl::pollOnce);
    pinNote_->setObjectName(QStringLiteral("pinNoteTimer"));
    pinNote_->setSingleShot(true);
    pinNote_->setInterval(deps_.pinNoteDuration);
    connect(pinNote_, &QTimer::timeout, this, [this] {
        state_.pinChanged.reset();
        emit changed();
    });
}

void AgentControl::toggle(bool on) {
    if (state_.busy) {
        return;
    }
    state_.busy = true;
    ++generation_;
    if (on) {
        switchOn();
    } else {
        switchOff();
    }
    emit changed();
}

void AgentControl::switchOn() {
    deps_.core.serveStart(deps_.deviceName(), this, [this](const QJsonObject& answer) {
        if (const std::optional<CoreError> error = errorOf(answer)) {
            state_.on = false;
            deps_.notify(tr("Не удалось включить: %1").arg(describe(*error)));
        } else {
            state_.on = true;
            state_.pin = textMember(answer, "pin");
            state_.fingerprint = textMember(answer, "fingerprint");
            // A service started just now has replaced nothing yet; one that was already
            // running tells its count at the first status.
            if (!answer.value(QLatin1String("already")).toBool()) {
                pinChanges_ = 0;
            }
            readInput(answer, state_);
            startPoll();
        }
        endBusy();
    });
}

void AgentControl::switchOff() {
    // Cleared at once: the card shows Off while the service stops, and also if stopping fails.
    state_.on = false;
    state_.pin.reset();
    state_.peer.reset();
    clearInput(state_);
    state_.peerFp.reset();
    state_.disconnecting = false;
    state_.fingerprint.reset();
    forgetPinChanges();
    stopPoll();
    deps_.core.serveStop(this, [this](const std::optional<CoreError>& error) {
        if (error) {
            deps_.notify(tr("Ошибка агента: %1").arg(describe(*error)));
        }
        endBusy();
    });
}

void AgentControl::endBusy() {
    state_.busy = false;
    emit changed();
}

void AgentControl::restore(bool immediateOnline) {
    state_.busy = true;
    emit changed();
    deps_.core.serveStatus(this, [this, immediateOnline](const QJsonObject& status) {
        if (status.value(QLatin1String("running")).toBool()) {
            state_.on = true;
            state_.pin = textMember(status, "pin");
            state_.fingerprint = textMember(status, "fingerprint");
            // Only the count is taken: changes made before this card looked are not news.
            followPin(status);
            showPeer(status);
            readInput(status, state_);
            startPoll();
        }
        endBusy();
        if (immediateOnline && !state_.on) {
            toggle(true);
        }
    });
}

void AgentControl::startPoll() {
    poll_->start();
}

void AgentControl::stopPoll() {
    poll_->stop();
}

void AgentControl::pollOnce() {
    if (!state_.on) {
        return;
    }
    if (asking_) {
        // The answer under way may predate what made us ask.
        askAgain_ = true;
        return;
    }
    asking_ = true;
    deps_.core.serveStatus(this, [this, generation = generation_](const QJsonObject& status) {
        asking_ = false;
        // Switched off, or off and on again, since the question: the answer is stale.
        if (state_.on && generation == generation_) {
            const AgentState before = state_;
            showPeer(status);
            // The input may fail while the service runs (the desktop revoked its consent).
            const bool inputMoved = readInput(status, state_);
            const bool pinMoved = followPin(status);
            if (inputMoved || pinMoved || state_.peer != before.peer ||
                state_.peerFp != before.peerFp) {
                emit changed();
            }
        }
        if (std::exchange(askAgain_, false)) {
            pollOnce();
        }
    });
}

void AgentControl::showPeer(const QJsonObject& status) {
    state_.peer = peerMember(status);
    state_.peerFp = state_.peer ? textMember(status, "peer_fp") : std::nullopt;
}

bool AgentControl::followPin(const QJsonObject& status) {
    // The fallback of a failed status call says nothing about the PIN.
    const QJsonValue count = status.value(QLatin1String("pin_changes"));
    const std::optional<QString> pin = textMember(status, "pin");
    if (!pin || !count.isDouble()) {
        return false;
    }
    const auto changes = static_cast<qint64>(count.toDouble());
    const bool replaced = pinChanges_ && changes > *pinChanges_;
    const bool moved = *pin != state_.pin;
    pinChanges_ = changes;
    state_.pin = pin;
    if (!replaced) {
        return moved;
    }
    const std::optional<QString> why = textMember(status, "pin_changed");
    state_.pinChanged = why.value_or(QString());
    pinNote_->start();
    return true;
}

void AgentControl::forgetPinChanges() {
    pinChanges_.reset();
    state_.pinChanged.reset();
    pinNote_->stop();
}

void AgentControl::disconnectPeer() {
    if (!state_.on || !state_.peerFp || state_.disconnecting) {
        return;
    }
    state_.disconnecting = true;
    emit changed();
    deps_.core.serveDisconnect(*state_.peerFp, this, [this](const std::optional<CoreError>& error) {
        state_.disconnecting = false;
        if (error) {
            deps_.notify(tr("Не удалось отключить: %1").arg(describe(*error)));
        }
        emit changed();
        // Whoever is still connected shows at once rather than at the next tick.
        pollOnce();
    });
}

} // namespace velto::app
