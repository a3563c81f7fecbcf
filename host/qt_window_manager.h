#pragma once

#include "shell/facilities.h"

class QWidget;

namespace velto::host {

// Window management for the main window. The window asks closeRequested() whether to stay.
class QtWindowManager : public app::WindowManager {
    Q_OBJECT
  public:
    explicit QtWindowManager(QWidget* window, QObject* parent = nullptr);

    bool ensureInitialized() override;
    void setPreventClose(bool prevent) override { preventClose_ = prevent; }
    bool isPreventClose() const override { return preventClose_; }
    bool isMinimized() const override;
    void show() override;
    void focus() override;
    void restore() override;
    void hide() override;

    // Called by the window for a close request: true when the window must stay open (the
    // request then goes to the app as closeRequested()).
    bool interceptClose();

  private:
    QWidget* window_;
    bool preventClose_ = false;
};

} // namespace velto::host
