#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velto::app {

// One computer found by discovery.
struct VeltoAgent {
    QString name = QStringLiteral("?");
    QString os = QStringLiteral("?");
    QString ip;
    // What connect takes: "ip:port".
    QString addr;
    int controlPort = 45400;

    // One element of the discovery answer; nothing when a member has the wrong JSON type.
    static std::optional<VeltoAgent> fromJson(const QJsonObject& json);
};

} // namespace velto::app
