#pragma once

#include <QByteArray>
#include <QString>

namespace velto::app {

// What an archive signature covers: "velto-update <build>\n" followed by the archive's
// SHA-512 (64 bytes), so a signature made for one build never vouches for the same bytes
// offered as another, and checking it never needs the archive in memory.
QByteArray archiveMessage(int build, const QByteArray& sha512);

// What a manifest signature covers: "velto-manifest\n" followed by the manifest text. The
// prefix keeps a manifest signature from ever passing for an archive signature.
QByteArray manifestMessage(const QByteArray& manifestText);

// True only when `signatureBase64` is a valid Ed25519 signature by `publicKey` (raw, 32 bytes)
// of `message`. An empty key or a missing or malformed signature is false.
bool verifySignature(const QByteArray& publicKey,
                     const QByteArray& message,
                     const QString& signatureBase64);

} // namespace velto::app
