#pragma once

#include <QObject>

#include <functional>

namespace velto::app {

class Tray;
class WindowManager;

// The home screen's handling of tray and window events: registered for as long as the object
// lives. A primary click or "show" brings the window back; a secondary click opens the menu;
// "exit" ends the program; "disconnect" ends the session of the controller driving this
// computer. A close hides the window only while close prevention is on and a
// tray icon is actually shown (without one the window could never come back); otherwise the
// close ends the program.
class ShellEvents : public QObject {
    Q_OBJECT
  public:
    ShellEvents(Tray* tray,
                WindowManager* windows,
                std::function<void()> reallyExit,
                std::function<void()> disconnectController = {});

    void showWindow();

  private:
    void onMenuItem(int id);
    void onClose();

    Tray* tray_;
    WindowManager* windows_;
    std::function<void()> reallyExit_;
    std::function<void()> disconnectController_;
};

} // namespace velto::app
