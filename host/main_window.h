#pragma once

#include <QMainWindow>

#include <functional>

namespace velto::host {

class QtWindowManager;

// The program's one window: the app's pages fill it.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // `onClosed` runs when a close request really closes the window (close prevention off).
    MainWindow(std::function<void()> onClosed, QWidget* parent = nullptr);

    void setWindowManager(QtWindowManager* windows) { windows_ = windows; }

    // Centred on the available area of the screen, at the size that suits the home screen.
    void placeCentred(const QRect& available);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> onClosed_;
    QtWindowManager* windows_ = nullptr;
};

} // namespace velto::host
