#include "shell/app_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace velto::app {

QString settingsFile() {
    const QString home = qEnvironmentVariable("HOME");
    // Without a home the file would land wherever the program happened to start.
    if (home.isEmpty()) {
        return {};
    }
    return home + QStringLiteral("/.velto/app-settings.json");
}

QString noHomeReason() {
    return QCoreApplication::translate("velto::app::AppSettings",
                                       "не задан домашний каталог (HOME)");
}

AppSettings readAppSettings() {
    AppSettings settings;
    const QString path = settingsFile();
    if (path.isEmpty()) {
        return settings;
    }
    QFile file(path);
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

bool saveAppSettings(const AppSettings& settings, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    const QString path = settingsFile();
    if (path.isEmpty()) {
        return fail(noHomeReason());
    }
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        return fail(
            QCoreApplication::translate("velto::app::AppSettings", "не удалось создать папку %1")
                .arg(dir));
    }
    // Written by hand to keep the members in this order. "fullAccess" stays in the file, always
    // false, for readers of its first form; nothing reads it.
    const QByteArray content = QByteArrayLiteral("{\"immediateOnline\":") +
                               (settings.immediateOnline ? "true" : "false") +
                               QByteArrayLiteral(",\"fullAccess\":false}");
    // Beside the old file, then renamed over it: a crash never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        return fail(path + QStringLiteral(" — ") + file.errorString());
    }
    return true;
}

} // namespace velto::app
