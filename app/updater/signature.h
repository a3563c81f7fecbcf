#pragma once

#include <QByteArray>
#include <QString>

namespace velto::app {

// The message a release signature covers: "velto-update <build>\n" followed by the archive,
// so a signature made for one build never vouches for the same bytes offered as another.
QByteArray signedMessage(int build, const QByteArray& archive);

// True only when `signatureBase64` is a valid Ed25519 signature by `publicKey` (raw, 32 bytes)
// of the archive file at `archivePath` offered as `build`. An empty key, a missing or
// malformed signature, or an unreadable archive is false.
bool verifyArchive(const QByteArray& publicKey,
                   int build,
                   const QString& archivePath,
                   const QString& signatureBase64);

} // namespace velto::app
