/*
 * Builds small release-like trees and archives on disk for the updater tests. bundleTree only
 * describes a tree as paths and contents; writeTree puts it on disk, and packArchive turns a
 * directory written that way into a .tar.gz. Helpers that write throw std::runtime_error on
 * failure, while readFile returns an empty array, so an unreadable file looks like an empty one.
 */
#include "app/updater/test_bundle.h"

#include "updater/bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <stdexcept>

namespace velto::testing {

void writeTree(const QString& root, const QMap<QString, QByteArray>& files) {
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = QDir(root).filePath(it.key());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(it.value()) != it.value().size()) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
        if (it.value().startsWith("#!")) {
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
    }
}

QMap<QString, QByteArray> bundleTree(int build, const QByteArray& tag) {
    // The script finds the tag relative to its own path when it runs, so its output tells both
    // where it was started and which build lies there.
    return {
        {QStringLiteral("Velto/bin/velto"),
         "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$(cat \"$(dirname \"$0\")/../tag\")\" "
         "> \"$VELTO_TEST_STARTED\"\n"},
        {QStringLiteral("Velto/velto-bundle.json"),
         "{\"build\": " + QByteArray::number(build) + "}\n"},
        {QStringLiteral("Velto/tag"), tag},
    };
}

void installSwapHelper(const QString& installDir) {
    const QString helper = QDir(installDir).filePath(QLatin1String(app::kSwapHelper));
    QDir().mkpath(QFileInfo(helper).absolutePath());
    // QFile::copy does not overwrite, so a second call for the same install throws.
    if (!QFile::copy(QStringLiteral(VELTO_SWAP_PROGRAM), helper) ||
        !QFile::setPermissions(helper, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner)) {
        throw std::runtime_error("cannot install velto-swap into " + installDir.toStdString());
    }
}

QByteArray packArchive(const QString& stagingDir, const QString& archivePath) {
    QProcess tar;
    // Packing "." from inside stagingDir keeps the entries relative, such as ./Velto/tag.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-czf"), archivePath, QStringLiteral("-C"),
                                      stagingDir, QStringLiteral(".")});
    if (!tar.waitForFinished(30'000) || tar.exitCode() != 0) {
        throw std::runtime_error("tar failed: " + tar.readAllStandardError().toStdString());
    }
    return readFile(archivePath);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace velto::testing
