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
        std::optional<QString> peer = peerMember(deps_.core.serveStatus());
        if (peer != state_.peer) {
            state_.peer = std::move(peer);
            emit changed();
        }
    } catch (const std::exception&) {
        // A failed tick is silent; the next one tries again.
    }
}

} // namespace velto::app
