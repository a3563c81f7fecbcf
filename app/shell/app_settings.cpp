#include "shell/app_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace velto::app {

QString settingsFile() {
    QString home = qEnvironmentVariable("HOME");
    if (!qEnvironmentVariableIsSet("HOME")) {
        home = qEnvironmentVariableIsSet("USERPROFILE") ? qEnvironmentVariable("USERPROFILE")
                                                        : QStringLiteral(".");
    }
    return home + QStringLiteral("/.velto/app-settings.json");
}

AppSettings readAppSettings() {
    AppSettings settings;
    QFile file(settingsFile());
    if (!file.open(QIODevice::ReadOnly)) {
        return settings;
    }
    const QByteArray bytes = file.readAll();
    // Malformed UTF-8 fails to decode as JSON, which keeps the defaults.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return settings;
    }
    const QJsonValue value = document.object().value(QLatin1String("immediateOnline"));
    settings.immediateOnline = value.isBool() && value.toBool();
    return settings;
}

bool saveAppSettings(const AppSettings& settings) {
    const QString path = settingsFile();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    // Written by hand to keep the members in this order.
    const QByteArray content =
        QByteArrayLiteral("{\"immediateOnline\":") + (settings.immediateOnline ? "true" : "false") +
        QByteArrayLiteral(",\"fullAccess\":") + (settings.fullAccess ? "true" : "false") + "}";
    // Beside the old file, then renamed over it: a crash never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    return file.write(content) == content.size() && file.commit();
}

} // namespace velto::app
