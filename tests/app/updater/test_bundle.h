#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace velto::testing {

// Writes each file (path relative to `root` → content) with its directories; content that
// starts with "#!" is made executable.
void writeTree(const QString& root, const QMap<QString, QByteArray>& files);

// A release-like tree: `Velto/bin/velto` (a shell script that writes its own path to the file
// named by $VELTO_TEST_STARTED, then "tag"), the marker with `build`, and `Velto/tag` = tag.
QMap<QString, QByteArray> bundleTree(int build, const QByteArray& tag);

// Puts the built velto-swap where a release holds it, inside the install `installDir`.
void installSwapHelper(const QString& installDir);

// Packs everything under `stagingDir` into the .tar.gz `archivePath` and returns its bytes.
QByteArray packArchive(const QString& stagingDir, const QString& archivePath);

QByteArray readFile(const QString& path);

} // namespace velto::testing
