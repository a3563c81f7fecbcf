#pragma once

#include "velto_ffi/core_binding.h"
#include "velto_ffi/velto.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

namespace velto::app::testing {

// Base of the facade fakes: a core library that is never there, and answers handed back on the
// event loop a moment later, as the facade's workers do (dropped when the receiver is gone).
class QueuedFacade : public Velto {
  public:
    QueuedFacade()
        : Velto(std::make_shared<CoreBinding>(QStringLiteral("/nonexistent"),
                                              QStringLiteral("missing.so"))) {}

    // Runs the event loop until every answer is handed back; false after a few seconds.
    bool settle() {
        QElapsedTimer clock;
        clock.start();
        while (*pending_ > 0 && clock.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return *pending_ == 0;
    }

    int pending() const { return *pending_; }

  protected:
    // `done(args...)` on the event loop, unless `receiver` is gone by then.
    template <class Done, class... Args> void answer(QObject* receiver, Done done, Args... args) {
        ++*pending_;
        QPointer<QObject> guard(receiver);
        QTimer::singleShot(0, qApp,
                           [pending = pending_, guard, done = std::move(done), args...]() mutable {
                               --*pending;
                               if (guard) {
                                   done(std::move(args)...);
                               }
                           });
    }

  private:
    // Shared with the answers under way, which may outlive the fake.
    std::shared_ptr<int> pending_ = std::make_shared<int>(0);
};

} // namespace velto::app::testing
