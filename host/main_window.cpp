/*
 * Sizes and places the main window and settles its close requests. A window manager, once set, may
 * turn a close down; otherwise the window closes and the callback given at construction runs.
 */
#include "main_window.h"

#include "qt_window_manager.h"

#include <QCloseEvent>

#include <utility>

namespace velto::host {
namespace {

// The agent card above a list of about five computers.
constexpr QSize kInitialSize{440, 720};

} // namespace

MainWindow::MainWindow(std::function<void()> onClosed, QWidget* parent)
    : QMainWindow(parent), onClosed_(std::move(onClosed)) {
    setWindowTitle(QStringLiteral("Velto"));
    setWindowIcon(QIcon(QStringLiteral(":/assets/tray/velto.png")));
    setMinimumSize(360, 520);
    resize(kInitialSize);
}

void MainWindow::placeCentred(const QRect& available) {
    if (available.isEmpty()) {
        return;
    }
    // A smaller screen shrinks the window: 1366x700 available gives 440x700.
    const QSize size = kInitialSize.boundedTo(available.size());
    resize(size);
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (windows_ != nullptr && windows_->interceptClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // Comes last, because the callback main passes ends the process and does not return.
    onClosed_();
}

} // namespace velto::host
