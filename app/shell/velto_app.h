#pragma once

#include "shell/home_deps.h"

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace velto::app {

class PageStack;
class Tray;
class UpdateService;
class Velto;
class WindowManager;

// What the app is started with.
struct AppDeps {
    Velto& core;
    // Null: no update checks.
    UpdateService* updates = nullptr;
    // The core's data directory; empty: the core keeps its own default.
    QString dataDir;
    // Where an older velto-cli kept the identity; adopted once when dataDir has none.
    QString legacyDataDir;
    // Absolute path of the running program.
    QString programPath;
    // Ends the process with the given status at once.
    std::function<void(int)> exitProcess;
    // Builds the home screen (the host builds HomePage; the shell sits below the screens).
    std::function<QWidget*(const HomeDeps&)> makeHome;
};

// The root of the user interface: starts up in a fixed order inside the view the host puts in
// its main window, owns the tray menu and ends the program.
class VeltoApp : public QObject {
    Q_OBJECT
  public:
    explicit VeltoApp(AppDeps deps, QObject* parent = nullptr);
    ~VeltoApp() override;

    // The pages; the host makes it its main window's content.
    PageStack* view() const { return view_; }

    // The host registers its facilities before start(): tray and window management. Each may
    // be null (unavailable).
    void registerTray(Tray* tray) { tray_ = tray; }
    void registerWindowManager(WindowManager* windows) { windows_ = windows; }

    // Data directory to the core, window management with close prevention and the tray as
    // one guarded group, then the home screen.
    void start();

    // Close prevention off, tray icon removed, exit status 0. Failures are ignored.
    void reallyExit();

  private:
    bool initTray();

    AppDeps deps_;
    PageStack* view_;
    Tray* tray_ = nullptr;
    WindowManager* windows_ = nullptr;
};

} // namespace velto::app
