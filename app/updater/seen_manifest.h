#pragma once

#include <QString>

#include <optional>

namespace velto::app {

// The newest verified manifest this program has seen, kept in the data directory
// ("update-seen.json": {"build": N, "made": SECONDS}), so that an older signed manifest cannot
// be replayed to hold the program on an old build.
struct SeenManifest {
    int build = 0;
    qint64 made = 0;
};

// Made earlier than `seen`, or in the same second for an earlier build.
bool isOlder(const SeenManifest& manifest, const SeenManifest& seen);

// The record in `path`; nothing when there is none or it is not one.
std::optional<SeenManifest> readSeenManifest(const QString& path);

// Replaces the record in `path` atomically, making its directory when needed; false when it
// could not be written.
bool writeSeenManifest(const QString& path, const SeenManifest& seen);

} // namespace velto::app
