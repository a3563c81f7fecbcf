#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velto::app {

// The signed manifest's content.
struct Manifest {
    // The build offered; absent or null reads as 0.
    int build = 0;
    // When the release script made it, in seconds since 1970 (UTC).
    qint64 made = 0;
    QString version;
    QString notes;
    // The Linux entry: the archive's address and signature; both empty when there is none.
    QString url;
    QString signature;
};

// The manifest text inside what the server sent, {"manifest": "<text>", "sig": "<base64>"},
// when `sig` is the release key's signature of it; nothing for anything else.
std::optional<QByteArray> openSignedManifest(const QByteArray& served, const QByteArray& publicKey);

// Reads a signed manifest text: nothing when it is not strict UTF-8, not a JSON object, or
// lacks a usable `build` or `made`.
std::optional<Manifest> parseManifest(const QByteArray& text);

} // namespace velto::app
