#pragma once

#include <QString>

#include <functional>

namespace velto::app {

class PageStack;
class Tray;
class UpdateService;
class Velto;
class WindowManager;

// Everything the home screen works with, handed in by the app (or by a test).
struct HomeDeps {
    Velto& core;
    PageStack& pages;
    // Null when the facility is missing.
    Tray* tray = nullptr;
    WindowManager* windows = nullptr;
    // Null: no update checks.
    UpdateService* updates = nullptr;
    // Ends the program: close prevention off, tray icon removed, exit status 0.
    std::function<void()> reallyExit;
    // Absolute path of the running program, for the autostart entry.
    QString programPath;
};

} // namespace velto::app
