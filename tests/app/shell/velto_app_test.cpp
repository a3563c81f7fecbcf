// Start-up order, its guarded group and the way out, with fake facilities and core.
#include "fake_facilities.h"
#include "shell/page_stack.h"
#include "shell/velto_app.h"
#include "support/temp_dir.h"
#include "velto_ffi/velto.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

using testing::FakeTray;
using testing::FakeWindowManager;

// Stands in for the core during start-up: setDataDir is overridden to write to the log, so its
// place among the window and tray calls can be checked without loading a library.
class RecordingCore : public Velto {
  public:
    explicit RecordingCore(QStringList& log)
        : Velto(std::make_shared<CoreBinding>(QString(), QStringLiteral("libabsent.so"))),
          log_(log) {}
    void setDataDir(const QString& dir) override {
        log_ << "core.setDataDir " + dir;
        // The call is logged before this check, so a start with a missing library still shows
        // core.setDataDir in the expected list.
        if (unavailable) {
            throw CoreUnavailable("no library");
        }
    }
    bool unavailable = false;

  private:
    // Refers to the fixture's list, which is declared before the core and therefore outlives it.
    QStringList& log_;
};

class VeltoAppTest : public ::testing::Test {
  protected:
    // Builds the dependencies with callbacks that capture the fixture. Ending the process becomes
    // a log entry, such as "exit 0", so the test runs on after it, and makeHome keeps what it was
    // handed for the tests to inspect.
    AppDeps deps(const QString& dataDir, const QString& legacyDataDir = QString()) {
        return {.core = core,
                .updates = nullptr,
                .dataDir = dataDir,
                .legacyDataDir = legacyDataDir,
                .programPath = QStringLiteral("/opt/velto/bin/velto"),
                .exitProcess = [this](int status) { log << QStringLiteral("exit %1").arg(status); },
                .makeHome = [this](const HomeDeps& home) -> QWidget* {
                    log << "home";
                    homeTray = home.tray;
                    homeWindows = home.windows;
                    EXPECT_EQ(home.programPath, "/opt/velto/bin/velto");
                    // Kept so that a test can trigger the way out itself; the tests call it while
                    // their VeltoApp is still in scope.
                    reallyExit = home.reallyExit;
                    return new QLabel("home");
                }};
    }

    QStringList log;
    RecordingCore core{log};
    FakeTray tray{log};
    FakeWindowManager windows{log};
    std::function<void()> reallyExit;
    Tray* homeTray = nullptr;
    WindowManager* homeWindows = nullptr;
};

// The full window and tray sequence in its required order. Close prevention comes before the icon,
// and the tooltip and menu follow only once the icon is set, as the failing cases below show.
const QStringList kTrayGroup = {"windows.init", "windows.preventClose 1",
                                "tray.setIcon :/assets/tray/velto.png", "tray.setToolTip Velto",
                                "tray.setContextMenu show=Открыть Velto,---,exit=Закрыть"};

TEST_F(VeltoAppTest, StartsStrictlyInOrder) {
    VeltoApp app(deps(QStringLiteral("/data/velto")));
    app.registerTray(&tray);
    app.registerWindowManager(&windows);
    app.start();
    // Comparing the whole list also catches extra or repeated calls, and it fixes the home page as
    // the last step, after the core and the tray group.
    EXPECT_EQ(log, QStringList{"core.setDataDir /data/velto"} + kTrayGroup + QStringList{"home"});
    EXPECT_EQ(app.view()->count(), 1);
    EXPECT_EQ(homeTray, &tray);
    EXPECT_EQ(homeWindows, &windows);
}

TEST_F(VeltoAppTest, FailuresEndOnlyTheirOwnStep) {
    const struct {
        const char* name;
        QString dataDir;
        bool coreMissing;
        bool windowsWork;
        bool iconWorks;
        // Shows how far each failure reaches. Without window management the whole tray part is
        // skipped, while a failing icon leaves out only the tooltip and menu and keeps close
        // prevention on. Home is built in every case.
        QStringList expected;
    } cases[] = {
        {"no data directory", QString(), false, true, true, kTrayGroup + QStringList{"home"}},
        {"no core library", "/d", true, true, true,
         QStringList{"core.setDataDir /d"} + kTrayGroup + QStringList{"home"}},
        {"no window management",
         "/d",
         false,
         false,
         true,
         {"core.setDataDir /d", "windows.init", "home"}},
        {"no tray icon",
         "/d",
         false,
         true,
         false,
         {"core.setDataDir /d", "windows.init", "windows.preventClose 1",
          "tray.setIcon :/assets/tray/velto.png", "home"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // All three switches are set on each pass because the fakes are shared between cases; a
        // value left from the previous row would otherwise carry over.
        core.unavailable = c.coreMissing;
        windows.available = c.windowsWork;
        tray.iconWorks = c.iconWorks;
        // A new app for each row, so start runs from the beginning against the same fakes.
        VeltoApp app(deps(c.dataDir));
        app.registerTray(&tray);
        app.registerWindowManager(&windows);
        app.start();
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(VeltoAppTest, AnOlderIdentityThatCannotBeCopiedGoesOnServing) {
    velto::testing::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    // The old identity is only two empty files; they need to exist, and their content plays no
    // part in what is checked here.
    QDir().mkpath(root + "/legacy/identity");
    for (const char* name : {"/legacy/identity/cert.pem", "/legacy/identity/key.pem"}) {
        QFile file(root + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A file where the new directory should be: nothing can be copied there.
    QFile blocker(root + "/data");
    // Opening for writing creates the file, so /data is a plain file and /data/velto cannot be
    // created beneath it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));

    VeltoApp app(deps(root + "/data/velto", root + "/legacy"));
    app.start();
    // The first entry proves that the core received the old directory, not the new one that could
    // not be filled.
    EXPECT_EQ(log.first(), "core.setDataDir " + root + "/legacy");
}

TEST_F(VeltoAppTest, ReallyExitSwitchesPreventionOffRemovesTheIconAndExitsZero) {
    VeltoApp app(deps(QString()));
    app.registerTray(&tray);
    app.registerWindowManager(&windows);
    app.start();
    log.clear();
    reallyExit();
    // Prevention is lifted and the icon removed before the exit, because nothing can be relied on
    // to run after the process ends.
    EXPECT_EQ(log, (QStringList{"windows.preventClose 0", "tray.destroy", "exit 0"}));
}

TEST_F(VeltoAppTest, StartsWithoutAnyFacility) {
    // With an empty data directory the core is not called at all, so home is the only entry.
    VeltoApp app(deps(QString()));
    app.start();
    EXPECT_EQ(log, QStringList{"home"});
    log.clear();
    reallyExit();
    // With no tray or window manager registered, the way out skips their steps and still exits
    // with status zero.
    EXPECT_EQ(log, QStringList{"exit 0"});
}

} // namespace
} // namespace velto::app
