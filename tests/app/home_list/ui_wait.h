#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace velto::app::testing {

// Lets the event loop run until `done` holds; false if it did not within `limit`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Calls `answer` with the next modal dialog once it shows (it runs inside that dialog's own
// event loop). Gives up after a few seconds, so a dialog that never comes fails the test's
// own checks instead of hanging.
inline void whenModal(std::function<void(QDialog*)> answer) {
    auto* poll = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, answer = std::move(answer)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog->isVisible()) {
            poll->deleteLater();
            poll->stop();
            answer(dialog);
        } else if (++*tries > 500) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

// Where keys typed into `dialog` go.
inline QWidget* keyTarget(QDialog* dialog) {
    return dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
}

// The button of `dialog` with this text, or null.
inline QAbstractButton* button(QWidget* dialog, const QString& text) {
    for (auto* candidate : dialog->findChildren<QAbstractButton*>()) {
        if (candidate->text() == text || candidate->accessibleName() == text) {
            return candidate;
        }
    }
    return nullptr;
}

} // namespace velto::app::testing
