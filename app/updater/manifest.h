#pragma once

#include "shell/update_service.h"

#include <QByteArray>

#include <optional>

namespace velto::app {

// Reads the download server's manifest (velto-latest.json): the Linux entry of a build newer
// than `currentBuild`, or nothing when the body is not strict UTF-8, not a JSON object, not
// newer, or has no usable Linux entry.
std::optional<UpdateInfo> parseManifest(const QByteArray& body, int currentBuild);

} // namespace velto::app
