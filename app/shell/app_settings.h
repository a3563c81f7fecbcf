#pragma once

#include <QString>

namespace velto::app {

// The app's own settings file: "$HOME/.velto/app-settings.json" (else $USERPROFILE, else
// "."), computed anew at every use.
struct AppSettings {
    bool immediateOnline = false;
    // Stored for compatibility; always written false and never read.
    bool fullAccess = false;
};

QString settingsFile();

// Defaults when the file is missing or unreadable; immediateOnline only for JSON true.
AppSettings readAppSettings();

// Replaces the file atomically (written beside it, then renamed); false on failure.
bool saveAppSettings(const AppSettings& settings);

} // namespace velto::app
