#pragma once

class QApplication;

namespace velto::host {

// Process-wide settings of the application object.
class AppDelegate {
  public:
    // Names, theme, and the quit rule: the app ends the process itself, so the last window
    // closing never quits behind its back (a hidden window is still the program).
    static void configure(QApplication& app);
};

} // namespace velto::host
