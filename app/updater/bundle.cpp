/*
 * Works out from the executable's path and a marker file whether the program runs from a
 * self-contained install.
 */
#include "updater/bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace velto::app {

std::optional<QString> selfContainedInstallDir(const QString& executablePath) {
    const QFileInfo executable(executablePath);
    QDir bin = executable.absoluteDir();
    // The name is tested before cdUp(), which moves `bin` itself to the parent: for
    // /home/u/Velto/bin/velto the marker is then sought in /home/u/Velto.
    if (executablePath.isEmpty() || bin.dirName() != QLatin1String("bin") || !bin.cdUp() ||
        bin.isRoot()) {
        return std::nullopt;
    }
    QFile marker(bin.filePath(QLatin1String(kBundleMarker)));
    // The marker is a few bytes; anything large is not ours.
    if (marker.size() > 4096 || !marker.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(marker.readAll());
    if (!document.isObject() || !document.object().value(QLatin1String("build")).isDouble()) {
        return std::nullopt;
    }
    return QDir::cleanPath(bin.absolutePath());
}

} // namespace velto::app
