#pragma once

#include "shell/facilities.h"
#include "shell/update_service.h"
#include "velto_ffi/velto.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace velto::app::testing {

// The core as the home screen sees it: answers set by the test, every call recorded in order.
class FakeCore : public Velto {
  public:
    QStringList calls;
    QStringList startNames;

    QJsonObject identityAnswer;
    QJsonObject startAnswer{{"ok", true}, {"pin", "123456"}};
    QJsonObject statusAnswer{{"running", false}};
    // Thrown by serveStart / serveStop when set.
    std::optional<QString> startError;
    std::optional<QString> stopError;
    // Runs inside serveStart, while the switch-over is under way.
    std::function<void()> duringStart;

    QPointer<QObject> discoverReceiver;
    DiscoverDone discoverDone;

    // Ends the pending discovery with `found`.
    void finishDiscover(std::optional<QList<VeltoAgent>> found) {
        DiscoverDone done = std::exchange(discoverDone, nullptr);
        if (done && discoverReceiver) {
            done(std::move(found));
        }
    }

    void setDataDir(const QString&) override { calls << "setDataDir"; }
    QJsonObject identity(const QString&) override {
        calls << "identity";
        return identityAnswer;
    }
    QJsonObject serveStart(const QString& name) override {
        calls << "serveStart";
        startNames << name;
        if (duringStart) {
            duringStart();
        }
        if (startError) {
            throw CoreUnavailable(startError->toStdString());
        }
        return startAnswer;
    }
    QJsonObject serveStatus() override {
        calls << "serveStatus";
        return statusAnswer;
    }
    bool serveStop() override {
        calls << "serveStop";
        if (stopError) {
            throw CoreUnavailable(stopError->toStdString());
        }
        return true;
    }
    void connect(const QString&, const QString&, const QString&, QObject*, ConnectDone) override {
        calls << "connect";
    }
    void discover(QObject* receiver, DiscoverDone done) override {
        calls << "discover";
        discoverReceiver = receiver;
        discoverDone = std::move(done);
    }
    QList<QJsonObject> trustList() override {
        calls << "trustList";
        return {};
    }
    bool trustRemove(const QString&) override { return true; }
    bool trustRename(const QString&, const QString&) override { return true; }
    int key(const QString&) override { return 0; }
    int text(const QString&) override { return 0; }
    int move(double, double) override { return 0; }
    int scroll(double) override { return 0; }
    int click(const QString&) override { return 0; }
    int disconnectRaw() override { return 0; }
};

// The updater, answered by the test.
class FakeUpdates : public UpdateService {
  public:
    int checks = 0;
    std::function<void(UpdateCheck)> checkDone;
    std::function<void(double)> progress;
    std::function<void(UpdateFailure)> failed;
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

class FakeTray : public Tray {
  public:
    bool setIcon(const QString&) override { return true; }
    bool setToolTip(const QString&) override { return true; }
    bool setContextMenu(const QList<TrayMenuItem>&) override { return true; }
    void popUpContextMenu() override {}
    bool destroy() override { return true; }
    bool isShown() const override { return true; }
    QList<TrayMenuItem> menu() const override { return {}; }
};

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
