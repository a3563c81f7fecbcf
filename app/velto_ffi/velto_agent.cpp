#include "velto_ffi/velto_agent.h"

#include <QJsonValue>

namespace velto::app {
namespace {

// A text member: its value, `fallback` when missing or null, nothing for another type.
std::optional<QString> textMember(const QJsonObject& json, const char* key, QString fallback) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

std::optional<VeltoAgent> VeltoAgent::fromJson(const QJsonObject& json) {
    VeltoAgent agent;
    const auto name = textMember(json, "name", QStringLiteral("?"));
    const auto os = textMember(json, "os", QStringLiteral("?"));
    const auto ip = textMember(json, "ip", QString());
    const auto addr = textMember(json, "addr", QString());
    if (!name || !os || !ip || !addr) {
        return std::nullopt;
    }
    agent.name = *name;
    agent.os = *os;
    agent.ip = *ip;
    agent.addr = *addr;
    const QJsonValue port = json.value(QLatin1String("control_port"));
    if (!port.isUndefined() && !port.isNull()) {
        // An integer only: a fraction or a text makes the element unreadable.
        const double number = port.toDouble(-1.5);
        if (!port.isDouble() || number != static_cast<double>(static_cast<long long>(number))) {
            return std::nullopt;
        }
        agent.controlPort = static_cast<int>(number);
    }
    return agent;
}

} // namespace velto::app
