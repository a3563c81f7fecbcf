#pragma once

#include <QString>

namespace velto::app {

// The core's data directory for the desktop program: "$XDG_DATA_HOME/velto", default
// "~/.local/share/velto". Empty when no home directory is known.
QString appDataDir();

// When `dataDir` holds no identity yet and `legacyDir` (the old "~/.velto") does, copies
// "identity/" and "trust.json" over once, so earlier pairings survive. False when a copy
// failed; the legacy files are never changed.
bool adoptLegacyIdentity(const QString& legacyDir, const QString& dataDir);

} // namespace velto::app
