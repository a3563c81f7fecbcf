/*
 * Keeps the record of the newest manifest on disk and compares manifests by age.
 */
#include "updater/seen_manifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <tuple>

namespace velto::app {
namespace {

// The record is a few dozen bytes; anything large is not ours.
constexpr qint64 kMaxRecordSize = 4096;

} // namespace

bool isOlder(const SeenManifest& manifest, const SeenManifest& seen) {
    // Tuples compare `made` first and `build` only on a tie: made 200, build 5 is not older than
    // made 100, build 9.
    return std::tie(manifest.made, manifest.build) < std::tie(seen.made, seen.build);
}

std::optional<SeenManifest> readSeenManifest(const QString& path) {
    QFile file(path);
    if (file.size() > kMaxRecordSize || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Malformed JSON yields an empty object, whose missing members fail the number check below.
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue build = record.value(QLatin1String("build"));
    const QJsonValue made = record.value(QLatin1String("made"));
    if (!build.isDouble() || !made.isDouble()) {
        return std::nullopt;
    }
    return SeenManifest{build.toInt(), static_cast<qint64>(made.toDouble())};
}

bool writeSeenManifest(const QString& path, const SeenManifest& seen) {
    // JSON numbers are doubles, which hold `made` exactly up to 2^53.
    const QByteArray text =
        QJsonDocument(QJsonObject{{QStringLiteral("build"), seen.build},
                                  {QStringLiteral("made"), static_cast<double>(seen.made)}})
            .toJson(QJsonDocument::Compact) +
        '\n';
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile writes to a temporary file that replaces the record on commit(). When an earlier
    // step fails, commit() is not reached and the old record stays.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

} // namespace velto::app
