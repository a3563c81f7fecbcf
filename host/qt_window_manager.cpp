/*
 * Passes window requests on to a widget it does not own, which must outlive their use, and holds
 * the flag that decides whether a close is refused.
 */
#include "qt_window_manager.h"

#include <QWidget>

namespace velto::host {

QtWindowManager::QtWindowManager(QWidget* window, QObject* parent)
    : app::WindowManager(parent), window_(window) {}

bool QtWindowManager::ensureInitialized() {
    return window_ != nullptr;
}

bool QtWindowManager::isMinimized() const {
    return window_->isMinimized();
}

void QtWindowManager::show() {
    window_->show();
}

void QtWindowManager::focus() {
    window_->raise();
    window_->activateWindow();
}

void QtWindowManager::restore() {
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
}

void QtWindowManager::hide() {
    window_->hide();
}

bool QtWindowManager::interceptClose() {
    if (!preventClose_) {
        return false;
    }
    emit closeRequested();
    return true;
}

} // namespace velto::host
