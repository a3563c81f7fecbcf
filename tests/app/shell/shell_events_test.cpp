/*
 * Drives ShellEvents by emitting the signals of a fake tray and a fake window manager, then
 * compares what came of them. The fakes and the exit callback append to one shared QStringList, so
 * a single comparison covers both which calls were made and their order. Setting up the fakes
 * writes to that list too, so it must be cleared before the signal under test, or the comparison
 * must look only at the last entry. The cases cover tray presses and menu clicks, closing with and
 * without a tray icon, and signals that arrive after the receiver is destroyed.
 */
#include "fake_facilities.h"
#include "shell/shell_events.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

using testing::FakeTray;
using testing::FakeWindowManager;

class ShellEventsTest : public ::testing::Test {
  protected:
    ShellEventsTest() {
        tray.setIcon(QString());
        tray.setContextMenu(
            {{1, "show", "Открыть Velto"}, {2, "", "", true, false}, {3, "exit", "Закрыть"}});
        windows.setPreventClose(true);
        // The set-up calls above also write to the log, so it is emptied here for each test to
        // start from nothing.
        log.clear();
    }

    // Must stay the first member: the fakes and events below are built from it in declaration
    // order and destroyed before it.
    QStringList log;
    FakeTray tray{log};
    FakeWindowManager windows{log};
    ShellEvents events{&tray, &windows, [this] {
                           log << "reallyExit";
                       }};
};

TEST_F(ShellEventsTest, TrayBringsTheWindowBackAndEndsTheProgram) {
    const struct {
        const char* name;
        std::function<void(FakeTray&)> event;
        bool minimized;
        QStringList expected;
    } cases[] = {
        {"primary",
         [](FakeTray& t) { emit t.primaryPressed(); },
         false,
         {"windows.show", "windows.focus"}},
        {"primary, minimised",
         [](FakeTray& t) { emit t.primaryPressed(); },
         true,
         {"windows.restore", "windows.show", "windows.focus"}},
        {"secondary", [](FakeTray& t) { emit t.secondaryPressed(); }, false, {"tray.popUp"}},
        {"show",
         [](FakeTray& t) { emit t.menuItemClicked(1); },
         false,
         {"windows.show", "windows.focus"}},
        {"separator", [](FakeTray& t) { emit t.menuItemClicked(2); }, false, {}},
        {"unknown id", [](FakeTray& t) { emit t.menuItemClicked(42); }, false, {}},
        {"exit", [](FakeTray& t) { emit t.menuItemClicked(3); }, false, {"reallyExit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Only the minimised case expects windows.restore, and it must come before show and focus.
        windows.minimized = c.minimized;
        c.event(tray);
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(ShellEventsTest, CloseHidesOnlyWhileATrayIconCanBringTheWindowBack) {
    emit windows.closeRequested();
    EXPECT_EQ(log, QStringList{"windows.hide"});

    log.clear();
    tray.destroy();
    // Destroying the tray is recorded as well, and this clear keeps that entry out of the
    // comparison below.
    log.clear();
    emit windows.closeRequested();
    EXPECT_EQ(log, QStringList{"reallyExit"});
}

TEST(ShellEventsWithoutTrayTest, CloseEndsTheProgram) {
    QStringList log;
    FakeWindowManager windows{log};
    windows.setPreventClose(true);
    ShellEvents events{nullptr, &windows, [&log] {
                           log << "reallyExit";
                       }};
    emit windows.closeRequested();
    // Only the last entry is compared, because the setPreventClose call above may already have
    // left one of its own.
    EXPECT_EQ(log.last(), "reallyExit");
}

TEST(ShellEventsLifetimeTest, EventsStopWhenTheReceiverIsGone) {
    QStringList log;
    FakeTray tray{log};
    FakeWindowManager windows{log};
    {
        ShellEvents events{&tray, &windows, [&log] {
                               log << "reallyExit";
                           }};
    }
    // The fakes outlive events, so both signals below are emitted with no receiver left; a
    // connection that survived would call into a destroyed object.
    log.clear();
    emit tray.primaryPressed();
    emit windows.closeRequested();
    EXPECT_TRUE(log.isEmpty());
}

} // namespace
} // namespace velto::app
