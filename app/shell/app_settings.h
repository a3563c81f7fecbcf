#pragma once

#include <QString>

namespace velto::app {

// The app's own settings file: "$HOME/.velto/app-settings.json", computed anew at every use.
struct AppSettings {
    bool immediateOnline = false;
};

// Empty when no home directory is known: there is then no settings file.
QString settingsFile();

// Defaults when the file is missing or unreadable; immediateOnline only for JSON true.
AppSettings readAppSettings();

// Replaces the file atomically (written beside it, then renamed); false on failure, with the
// reason in the person's language in `error` when given.
bool saveAppSettings(const AppSettings& settings, QString* error = nullptr);

// The reason given when neither HOME nor another home directory is known.
QString noHomeReason();

} // namespace velto::app
