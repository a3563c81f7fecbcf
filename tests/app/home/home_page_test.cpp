/*
 * Checks the home screen by working its widgets and comparing what they show with the calls that
 * reached the fakes. A typical test calls start(), clicks something, calls settle() so that the
 * core's answers arrive, and then looks at the widgets, the call list or the files written. The
 * settings tests come in two kinds: one replaces saving and autostart with recorders to see the
 * order of steps, the others let the page write into the temporary home. The last test uses a bare
 * switch without a page.
 */
#include "home/settings_dialog.h"
#include "home/square_switch.h"
#include "home_fixture.h"
#include "shell/autostart.h"

#include <QAccessible>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velto::app::testing {
namespace {

class HomePageTest : public HomeTest {
  protected:
    // The dialog is looked up after the click, so opening it must not block until it is closed.
    // The result is null if none was opened, which callers assert.
    SettingsDialog* openSettings() {
        child<QToolButton>("settingsAction")->click();
        return page->findChild<SettingsDialog*>();
    }
};

TEST_F(HomePageTest, StartReadsTheNameThenScansThenRestoresTheAgent) {
    FakeUpdates fake;
    // Has to come before start(), because deps() reads it there.
    updates = &fake;
    start();
    // The scan is never answered here, yet serveStatus follows it: restoring the agent does not
    // wait for the scan to end.
    EXPECT_EQ(core.calls, (QStringList{"identity", "discover", "serveStatus"}));
    EXPECT_EQ(fake.checks, 1);
}

TEST_F(HomePageTest, RefreshIsADisabledSpinnerWhileScanning) {
    start();
    auto* refresh = child<QToolButton>("refreshAction");
    EXPECT_EQ(refresh->accessibleName(), "Искать компьютеры");
    EXPECT_FALSE(refresh->isEnabled());
    // click() does nothing on a disabled button, so the count stays at the one scan made by
    // start().
    refresh->click();
    EXPECT_EQ(core.calls.count("discover"), 1);

    // A worker that failed without an answer still ends the scan.
    core.finishDiscover(std::nullopt);
    EXPECT_TRUE(refresh->isEnabled());
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(core.calls.count("discover"), 2);
    EXPECT_FALSE(refresh->isEnabled());
    core.finishDiscover(QList<VeltoAgent>{VeltoAgent{}});
    EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(HomePageTest, SettingsChangeRunsItsStepsInOrder) {
    QStringList steps;
    SettingsDialog* dialog = nullptr;
    // dialog is captured by reference and is still null here. The lambda first runs during a save,
    // after openSettings() has filled it in.
    auto shown = [&] {
        return dialog->findChild<SquareSwitch*>()->isChecked() ? QString("on") : QString("off");
    };
    HomeOptions options;
    options.saveSettings = [&](const AppSettings& s) {
        // Notes what the switch shows at the moment of saving: "save 1, shown on" means the switch
        // had moved before the save ran.
        steps << QString("save %1, shown %2").arg(s.immediateOnline).arg(shown());
        return QString();
    };
    options.setAutostart = [&](bool enabled, const QString& program) {
        steps << QString("autostart %1 %2").arg(enabled).arg(program);
        return QString();
    };
    // Puts the core call into the same list as the save and the autostart step, so their order can
    // be compared.
    core.duringStart = [&] {
        steps << "serveStart";
    };
    start(options);
    dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), 420);
    auto* toggle = dialog->findChild<SquareSwitch*>();
    EXPECT_EQ(toggle->accessibleName(), "Сразу Online");
    EXPECT_FALSE(toggle->isChecked());

    toggle->click();
    // The PIN comes with the core's answer to serveStart, so it can be checked only after this.
    settle();
    EXPECT_EQ(steps,
              (QStringList{"save 1, shown on", "autostart 1 /opt/velto/bin/velto", "serveStart"}));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(pinShown(), "123456");

    // Off again: saved and applied, the service keeps running.
    steps.clear();
    toggle->click();
    settle();
    EXPECT_EQ(steps, (QStringList{"save 0, shown off", "autostart 0 /opt/velto/bin/velto"}));
    EXPECT_EQ(core.calls.count("serveStop"), 0);
    EXPECT_EQ(pinShown(), "123456");

    // On with the service already running: nothing more is started.
    steps.clear();
    toggle->click();
    settle();
    EXPECT_EQ(steps.size(), 2);
    // core.calls is not cleared in this test, so the 1 is the start made by the first switch-on.
    EXPECT_EQ(core.calls.count("serveStart"), 1);

    auto* done = dialog->findChild<QPushButton*>();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "Готово");
    // Closing may delete the dialog or just hide it; the guard turns null in the first case, and
    // both are accepted.
    const QPointer<SettingsDialog> guard(dialog);
    done->click();
    EXPECT_FALSE(guard && guard->isVisible());
}

TEST_F(HomePageTest, SettingsChangeWritesTheFileAndTheAutostartEntry) {
    // No options are given, so the page's own saving and autostart code runs against the temporary
    // home.
    start();
    SettingsDialog* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<SquareSwitch*>()->click();
    settle();
    QFile file(home() + "/.velto/app-settings.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The text is compared whole, so the order of the keys and the lack of spaces count as well.
    EXPECT_EQ(file.readAll(), R"({"immediateOnline":true,"fullAccess":false})");
    EXPECT_TRUE(QFile::exists(autostartFile()));
    // The entry must land in the temporary home and not in that of whoever runs the tests.
    EXPECT_TRUE(autostartFile().startsWith(home()));
    // The next start reads it back and switches the service on by itself.
    QTest::keyClick(dialog, Qt::Key_Escape);
    page.reset();
    // Cleared so that the count below covers the second start alone.
    core.calls.clear();
    start();
    EXPECT_EQ(core.calls.count("serveStart"), 1);
}

TEST_F(HomePageTest, SettingsThatCannotBeWrittenAreNoticedAndHoldForThisRun) {
    // Regular files where the two directories should be: nothing can be written.
    for (const QString& blocked : {home() + "/.velto", home() + "/.config"}) {
        // Opening for writing creates the file, and it then keeps a directory of that name from
        // being made.
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    start();
    SettingsDialog* dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    auto* toggle = dialog->findChild<SquareSwitch*>();
    toggle->click();

    EXPECT_TRUE(toggle->isChecked());
    // Both failures share one notice, a line each; as two notices the second would replace the
    // first.
    EXPECT_EQ(notice(), "Не удалось сохранить настройки: не удалось создать папку " + home() +
                            "/.velto\nНе удалось настроить автозапуск: не удалось создать папку " +
                            home() + "/.config/autostart");
    // There was no settle() since the click: the failed save, the failed autostart and the start
    // of the service all happen within it, and neither failure stops the start.
    EXPECT_EQ(core.calls.count("serveStart"), 1);
}

TEST_F(HomePageTest, TrayEventsReachTheScreenOnlyWhileItLives) {
    start();
    emit tray.primaryPressed();
    EXPECT_EQ(windows.shows, 1);
    page.reset();
    // The tray outlives the page. With the page gone the signal must reach nobody, so the count
    // stays at 1.
    emit tray.primaryPressed();
    EXPECT_EQ(windows.shows, 1);
}

TEST_F(HomePageTest, NewerNoticeReplacesTheOlderAndIsAnnounced) {
    start();
    page->notify("первое", 4000);
    page->notify("второе", 4000);
    auto* bar = child<NoticeBar>("notice");
    EXPECT_EQ(bar->text(), "второе");
    EXPECT_EQ(bar->accessibleName(), "второе");
    EXPECT_TRUE(bar->isVisibleTo(page.get()));
    // The bar has to hide by itself; the macro keeps events running while it waits, for up to 2000
    // ms.
    page->notify("короткое", 1);
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisibleTo(page.get()), 2000);
}

TEST_F(HomePageTest, EveryControlHasANameAndTheSwitchReadsAsAToggle) {
    start();
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        // Widgets that cannot take the focus or are hidden are skipped.
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(page.get())) {
            continue;
        }
        // A widget passes with an accessible name, or as a button with a text of its own; it fails
        // when it has neither.
        EXPECT_FALSE(widget->accessibleName().isEmpty() &&
                     !(qobject_cast<QAbstractButton*>(widget) &&
                       !qobject_cast<QAbstractButton*>(widget)->text().isEmpty()))
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    auto* toggle = child<SquareSwitch>("agentSwitch");
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::CheckBox);
    EXPECT_EQ(access->text(QAccessible::Name), "Управление этим ПК");
    EXPECT_FALSE(access->state().checked);
    toggle->click();
    settle();
    // The same interface object said false before the click, so it has to read the switch live.
    EXPECT_TRUE(access->state().checked);
}

// What a screen reader does with the switch is what a click does: the service starts or stops.
TEST_F(HomePageTest, TheSwitchsAccessibleActionsDoWhatAClickDoes) {
    start();
    auto* toggle = child<SquareSwitch>("agentSwitch");
    QAccessibleActionInterface* actions =
        QAccessible::queryAccessibleInterface(toggle)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames().mid(0, 2),
              (QStringList{QAccessibleActionInterface::toggleAction(),
                           QAccessibleActionInterface::pressAction()}));
    // The order matters, as each step starts from the state the one before left: either action
    // switches on, then off again.
    const struct {
        QString action;
        const char* call;
        bool on;
    } steps[] = {
        {QAccessibleActionInterface::toggleAction(), "serveStart", true},
        {QAccessibleActionInterface::toggleAction(), "serveStop", false},
        {QAccessibleActionInterface::pressAction(), "serveStart", true},
        {QAccessibleActionInterface::pressAction(), "serveStop", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action.toStdString() + " " + step.call);
        // Cleared in each round, so the count of 1 belongs to this step.
        core.calls.clear();
        actions->doAction(step.action);
        settle();
        EXPECT_EQ(core.calls.count(step.call), 1);
        EXPECT_EQ(toggle->isChecked(), step.on);
        EXPECT_EQ(pinShown(), step.on ? "123456" : "");
    }
}

TEST(SquareSwitchTest, AsksForTheNegatedValueAndKeepsItsOwn) {
    SquareSwitch toggle;
    QList<bool> asked;
    QObject::connect(&toggle, &SquareSwitch::toggleRequested, [&](bool v) { asked << v; });
    // Nobody answers the request by calling setChecked, so the switch stays off and the click and
    // both keys each ask for true.
    toggle.click();
    QTest::keyClick(&toggle, Qt::Key_Space);
    QTest::keyClick(&toggle, Qt::Key_Return);
    EXPECT_EQ(asked, (QList<bool>{true, true, true}));
    EXPECT_FALSE(toggle.isChecked());
    // With the value now true, the next key press asks for false, and the switch again leaves its
    // own value alone.
    toggle.setChecked(true);
    QTest::keyClick(&toggle, Qt::Key_Enter);
    EXPECT_EQ(asked.last(), false);
    EXPECT_TRUE(toggle.isChecked());
}

} // namespace
} // namespace velto::app::testing
