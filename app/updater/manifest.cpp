#include "updater/manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>
#include <QUrl>

#include <cmath>
#include <limits>

namespace velto::app {
namespace {

// A member of any type as text; absent and null read as nothing.
std::optional<QString> asText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (number == std::trunc(number) && std::fabs(number) < 1e15) {
            return QString::number(static_cast<qint64>(number));
        }
        return QString::number(number);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

// `build`: a number with its fraction dropped, absent or null as 0; any other type, or a
// number no build can have, is no build.
std::optional<int> buildNumber(const QJsonValue& value) {
    if (value.isUndefined() || value.isNull()) {
        return 0;
    }
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number > std::numeric_limits<int>::max() ||
        number < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

} // namespace

std::optional<UpdateInfo> parseManifest(const QByteArray& body, int currentBuild) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject manifest = document.object();

    const std::optional<int> build = buildNumber(manifest.value(QLatin1String("build")));
    if (!build || *build <= currentBuild) {
        return std::nullopt;
    }
    const QJsonValue platforms = manifest.value(QLatin1String("platforms"));
    if (!platforms.isObject()) {
        return std::nullopt;
    }
    const QJsonValue linuxEntry = platforms.toObject().value(QLatin1String("linux"));
    if (!linuxEntry.isObject()) {
        return std::nullopt;
    }
    const QJsonObject entry = linuxEntry.toObject();
    const std::optional<QString> url = asText(entry.value(QLatin1String("url")));
    if (!url) {
        return std::nullopt;
    }
    // The address is downloaded and, on a failed install, handed to the browser: only web
    // addresses, never a local file or another scheme.
    const QUrl address(*url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return std::nullopt;
    }

    UpdateInfo update;
    update.build = *build;
    update.version = asText(manifest.value(QLatin1String("version")))
                         .value_or(QStringLiteral("v") + QString::number(*build));
    update.notes = asText(manifest.value(QLatin1String("notes"))).value_or(QString());
    update.url = *url;
    update.signature = asText(entry.value(QLatin1String("sig"))).value_or(QString());
    return update;
}

} // namespace velto::app
