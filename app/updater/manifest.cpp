/*
 * Turns the server's answer into a checked manifest in two steps. openSignedManifest unwraps the
 * envelope and gives back the inner text only when its signature holds; parseManifest then reads
 * the fields of such a text. parseManifest checks no signature itself, so it must be given what
 * openSignedManifest returned. Both go through the same strict JSON reading, and both answer with
 * nothing on failure rather than a partly filled result.
 */
#include "updater/manifest.h"

#include "updater/signature.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace velto::app {
namespace {

// A JSON object from strict UTF-8 text, or nothing.
std::optional<QJsonObject> jsonObject(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // The decoder replaces bad bytes instead of stopping, so the error flag, read after the
    // conversion, is what rejects them.
    if (decoder.hasError()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// A member of any type as text; absent and null read as nothing.
std::optional<QString> asText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers go through qint64 because QString::number on a double keeps six
        // significant digits: 1234567 would read as "1.23457e+06". The bound keeps the cast in
        // range.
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

// A whole number within [low, high] with its fraction dropped; nothing for any other value.
std::optional<qint64> wholeNumber(const QJsonValue& value, double low, double high) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = std::trunc(value.toDouble());
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. The fraction is already gone, so 12.9 passes as 12 and -0.5 passes a lower bound
    // of 0.
    if (!std::isfinite(number) || number < low || number > high) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

} // namespace

std::optional<QByteArray> openSignedManifest(const QByteArray& served,
                                             const QByteArray& publicKey) {
    const std::optional<QJsonObject> envelope = jsonObject(served);
    if (!envelope) {
        return std::nullopt;
    }
    const QJsonValue text = envelope->value(QLatin1String("manifest"));
    const QJsonValue signature = envelope->value(QLatin1String("sig"));
    if (!text.isString() || !signature.isString()) {
        return std::nullopt;
    }
    // The signature covers the text after JSON unescaping, so an escaped \n in the envelope is a
    // real newline here. The same bytes that were verified are returned, and nothing is serialised
    // again in between.
    const QByteArray bytes = text.toString().toUtf8();
    if (!verifySignature(publicKey, manifestMessage(bytes), signature.toString())) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<Manifest> parseManifest(const QByteArray& text) {
    const std::optional<QJsonObject> manifest = jsonObject(text);
    if (!manifest) {
        return std::nullopt;
    }
    Manifest result;
    // `build`: a number with its fraction dropped, absent or null as 0.
    const QJsonValue build = manifest->value(QLatin1String("build"));
    // Only absent and null keep the default 0; a string such as "12" or a number outside int
    // rejects the whole manifest.
    if (!build.isUndefined() && !build.isNull()) {
        const std::optional<qint64> number =
            wholeNumber(build, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        if (!number) {
            return std::nullopt;
        }
        result.build = static_cast<int>(*number);
    }
    // Beyond 2^53 a JSON number no longer counts seconds exactly.
    const std::optional<qint64> made =
        wholeNumber(manifest->value(QLatin1String("made")), 0, 9007199254740992.0);
    // Unlike `build`, `made` has no default: absent, null or negative values reject the manifest.
    if (!made) {
        return std::nullopt;
    }
    result.made = *made;
    // The fallback name uses the build, so `build` must be read first: build 57 without a version
    // gives "v57". An empty string counts as present and stays empty.
    result.version = asText(manifest->value(QLatin1String("version")))
                         .value_or(QStringLiteral("v") + QString::number(result.build));
    result.notes = asText(manifest->value(QLatin1String("notes"))).value_or(QString());

    const QJsonValue platforms = manifest->value(QLatin1String("platforms"));
    // toObject() gives an empty object for any other type, so the lookup is harmless before the
    // check below. A manifest without a Linux entry is still valid and leaves both fields empty.
    const QJsonValue linuxEntry = platforms.toObject().value(QLatin1String("linux"));
    if (platforms.isObject() && linuxEntry.isObject()) {
        const QJsonObject entry = linuxEntry.toObject();
        result.url = asText(entry.value(QLatin1String("url"))).value_or(QString());
        result.signature = asText(entry.value(QLatin1String("sig"))).value_or(QString());
    }
    return result;
}

} // namespace velto::app
