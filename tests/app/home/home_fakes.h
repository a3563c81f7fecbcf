/*
 * Stands in for the core, the updater, the tray and the window manager, so a home screen can run
 * without the real ones. The core fake notes the calls it gets and passes the answers set by the
 * test to the queue it inherits from QueuedFacade. A discovery and the updater's callbacks take
 * another path: they are kept in fields until the test runs them by hand, which lets it look at
 * the screen while they are pending. The tray fake keeps the last icon, tooltip and menu, and the
 * window fake counts how often it was shown. Set an answer before the call that will use it.
 */
#pragma once

#include "app/queued_facade.h"
#include "shell/facilities.h"
#include "shell/tray_presence.h"
#include "shell/update_service.h"
#include "velto_ffi/velto.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace velto::app::testing {

// The core as the home screen sees it: answers set by the test and handed back on the event
// loop, every call recorded in order.
class FakeCore : public QueuedFacade {
  public:
    // Entries are compared whole: serveDisconnect adds the fingerprint, as in "serveDisconnect
    // aa", so counting the bare name finds none of them.
    QStringList calls;
    // Grows by one with each serveStart; clearing calls leaves it as it is.
    QStringList startNames;

    QJsonObject identityAnswer;
    QJsonObject startAnswer{{"ok", true}, {"pin", "123456"}};
    // By default no service is running, so a screen comes up with its switch off.
    QJsonObject statusAnswer{{"running", false}};
    std::optional<CoreError> stopError;
    std::optional<CoreError> serveDisconnectError;
    // Runs when serveStart is called.
    std::function<void()> duringStart;

    // Becomes null when the receiver is destroyed, so finishDiscover drops the result instead of
    // calling into a screen that is gone.
    QPointer<QObject> discoverReceiver;
    DiscoverDone discoverDone;

    // Ends the pending discovery with `found`.
    void finishDiscover(std::optional<QList<VeltoAgent>> found) {
        // The callback is taken out before it runs. If it starts another discovery, that one's
        // callback stays stored, and a second finishDiscover without a new discovery does nothing.
        DiscoverDone done = std::exchange(discoverDone, nullptr);
        if (done && discoverReceiver) {
            done(std::move(found));
        }
    }

    void setDataDir(const QString&) override { calls << "setDataDir"; }
    void identity(const QString&, QObject* receiver, ObjectDone done) override {
        calls << "identity";
        answer(receiver, std::move(done), identityAnswer);
    }
    void serveStart(const QString& name, QObject* receiver, ObjectDone done) override {
        calls << "serveStart";
        startNames << name;
        // The hook runs inside the call, before the answer is passed on, so a test can see where
        // the start falls among other steps.
        if (duringStart) {
            duringStart();
        }
        answer(receiver, std::move(done), startAnswer);
    }
    void serveStatus(QObject* receiver, ObjectDone done) override {
        calls << "serveStatus";
        answer(receiver, std::move(done), statusAnswer);
    }
    void serveStop(QObject* receiver, ErrorDone done) override {
        calls << "serveStop";
        answer(receiver, std::move(done), stopError);
    }
    void serveDisconnect(const QString& fingerprint, QObject* receiver, ErrorDone done) override {
        calls << "serveDisconnect " + fingerprint;
        answer(receiver, std::move(done), serveDisconnectError);
    }
    // The call is recorded and its callback dropped, so an attempt gets neither success nor
    // failure; connectLegacy does the same.
    void connect(const QString&, const QString&, const QString&, QObject*, ConnectDone) override {
        calls << "connect";
    }
    void
    connectLegacy(const QString&, const QString&, const QString&, QObject*, ConnectDone) override {
        calls << "connectLegacy";
    }
    void disconnect(QObject* receiver, Done done) override {
        calls << "disconnect";
        answer(receiver, std::move(done));
    }
    // Nothing is answered here, so settle() does not end a scan. A second call replaces the
    // pending callback, and the first is then never run.
    void discover(QObject* receiver, DiscoverDone done) override {
        calls << "discover";
        discoverReceiver = receiver;
        discoverDone = std::move(done);
    }
    void trustList(QObject* receiver, TrustDone done) override {
        calls << "trustList";
        answer(receiver, std::move(done), TrustListing{});
    }
    // These calls answer 0 and leave no entry in calls.
    int sessionState() override { return 0; }
    int key(const QString&) override { return 0; }
    int text(const QString&) override { return 0; }
    int move(double, double) override { return 0; }
    int scroll(double) override { return 0; }
    int click(const QString&) override { return 0; }
};

// The updater, answered by the test.
class FakeUpdates : public UpdateService {
  public:
    int checks = 0;
    // Held until the test calls it, and replaced by the next check. The receiver is not kept, so
    // call it only while the page that asked is alive.
    std::function<void(UpdateCheck)> checkDone;
    std::function<void(double)> progress;
    std::function<void(UpdateFailure)> failed;
    // Empty until an install is asked for, so has_value() tells whether the prompt was accepted.
    std::optional<UpdateInfo> applied;

    void checkUpdate(QObject*, std::function<void(UpdateCheck)> done) override {
        ++checks;
        checkDone = std::move(done);
    }
    void applyUpdate(const UpdateInfo& update,
                     QObject*,
                     std::function<void(double)> progressTo,
                     std::function<void(UpdateFailure)> fail) override {
        applied = update;
        progress = std::move(progressTo);
        failed = std::move(fail);
    }
};

// A tray set up as the app does at start, keeping what it was last given.
class FakeTray : public Tray {
  public:
    bool setIcon(const QString& path) override {
        icon = path;
        return true;
    }
    bool setToolTip(const QString& text) override {
        toolTip = text;
        return true;
    }
    bool setContextMenu(const QList<TrayMenuItem>& menu) override {
        items = menu;
        return true;
    }
    void popUpContextMenu() override {}
    bool destroy() override { return true; }
    bool isShown() const override { return true; }
    QList<TrayMenuItem> menu() const override { return items; }

    // The labels of the menu, "---" for a separator, disabled items in brackets.
    QStringList labels() const {
        QStringList shown;
        for (const TrayMenuItem& item : items) {
            shown << (item.separator ? QStringLiteral("---")
                      : item.enabled ? item.label
                                     : "[" + item.label + "]");
        }
        return shown;
    }
    // Clicks the menu item with this label.
    void choose(const QString& label) {
        for (const TrayMenuItem& item : items) {
            if (item.label == label) {
                emit menuItemClicked(item.id);
            }
        }
    }

    QString icon = TrayPresence::kIcon;
    QString toolTip = QStringLiteral("Velto");
    QList<TrayMenuItem> items = trayMenu();
};

// The answers are fixed: isPreventClose() stays true whatever setPreventClose() was given.
class FakeWindows : public WindowManager {
  public:
    int shows = 0;
    bool ensureInitialized() override { return true; }
    void setPreventClose(bool) override {}
    bool isPreventClose() const override { return true; }
    bool isMinimized() const override { return false; }
    void show() override { ++shows; }
    void focus() override {}
    void restore() override {}
    void hide() override {}
};

} // namespace velto::app::testing
