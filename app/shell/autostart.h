#pragma once

#include <QString>

namespace velto::app {

// "$XDG_CONFIG_HOME/autostart/velto.desktop" (default ~/.config/autostart).
QString autostartFile();

// With `enabled` writes the session autostart entry that starts `program` (an absolute path)
// hidden in the tray; without it removes the entry. False on failure.
bool setAutostart(bool enabled, const QString& program);

// `path` quoted for a desktop entry's Exec key.
QString desktopExecQuote(const QString& path);

} // namespace velto::app
