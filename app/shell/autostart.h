#pragma once

#include <QString>

namespace velto::app {

// "$XDG_CONFIG_HOME/autostart/velto.desktop" (default ~/.config/autostart); empty when no
// home directory is known.
QString autostartFile();

// With `enabled` writes the session autostart entry that starts `program` (an absolute path)
// hidden in the tray; without it removes the entry. False on failure, with the reason in the
// person's language in `error` when given. A path holding control characters (a line break,
// say) is refused and nothing is written: it would break the entry into lines of its own.
bool setAutostart(bool enabled, const QString& program, QString* error = nullptr);

// `path` quoted for a desktop entry's Exec key.
QString desktopExecQuote(const QString& path);

} // namespace velto::app
