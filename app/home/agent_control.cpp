#include "home/agent_control.h"

#include "velto_ffi/velto.h"

#include <QJsonObject>
#include <QTimer>

#include <exception>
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
    : QObject(parent), deps_(std::move(deps)), poll_(new QTimer(this)) {
    poll_->setObjectName(QStringLiteral("agentPoll"));
    poll_->setInterval(deps_.pollInterval);
    connect(poll_, &QTimer::timeout, this, &AgentControl::pollOnce);
}

void AgentControl::toggle(bool on) {
    if (state_.busy) {
        return;
    }
    state_.busy = true;
    emit changed();
    try {
        if (on) {
            switchOn();
        } else {
            switchOff();
        }
    } catch (const std::exception& error) {
        state_.on = false;
        deps_.notify(QStringLiteral("Ошибка агента: ") + QString::fromUtf8(error.what()));
    }
    state_.busy = false;
    emit changed();
}

void AgentControl::switchOn() {
    const QJsonObject answer = deps_.core.serveStart(deps_.deviceName());
    if (answer.value(QLatin1String("ok")).toBool()) {
        state_.on = true;
        state_.pin = textMember(answer, "pin");
        readInput(answer, state_);
        startPoll();
        return;
    }
    state_.on = false;
    deps_.notify(QStringLiteral("Не удалось включить: ") +
                 textMember(answer, "error").value_or(QString()));
}

void AgentControl::switchOff() {
    // Cleared before the call: should it throw, the card still shows Off.
    state_.on = false;
    state_.pin.reset();
    state_.peer.reset();
    clearInput(state_);
    stopPoll();
    deps_.core.serveStop();
}

void AgentControl::restore(bool immediateOnline) {
    try {
        const QJsonObject status = deps_.core.serveStatus();
        if (status.value(QLatin1String("running")).toBool()) {
            state_.on = true;
            state_.pin = textMember(status, "pin");
            state_.peer = peerMember(status);
            readInput(status, state_);
            startPoll();
        }
    } catch (const std::exception&) {
        // The status fallback covers the core; anything else leaves the card Off.
    }
    emit changed();
    if (immediateOnline && !state_.on) {
        toggle(true);
    }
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
    try {
        const QJsonObject status = deps_.core.serveStatus();
        std::optional<QString> peer = peerMember(status);
        // The input may fail while the service runs (the desktop revoked its consent).
        bool moved = readInput(status, state_);
        if (peer != state_.peer) {
            state_.peer = std::move(peer);
            moved = true;
        }
        if (moved) {
            emit changed();
        }
    } catch (const std::exception&) {
        // A failed tick is silent; the next one tries again.
    }
}

} // namespace velto::app
