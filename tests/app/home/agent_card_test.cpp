/*
 * Checks the card that switches this computer's agent service on and off, against a scripted core
 * and a recording tray. A test puts the next answers in core, builds the page with start(), acts
 * through clicks or tick(), and calls settle() before checking what the answers changed. Checks
 * placed ahead of settle() cover what the card shows while a request is still out. core and tray
 * outlive the page, so a test that loops over several pages carries answers and recorded calls
 * into the next pass unless it resets them.
 */
#include "home/square_switch.h"
#include "home_fixture.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

namespace velto::app::testing {
namespace {

class AgentCardTest : public HomeTest {
  protected:
    // Looked up anew on each call: the looping tests destroy the page and start another, and a
    // kept pointer would dangle.
    SquareSwitch* agentSwitch() const { return child<SquareSwitch>("agentSwitch"); }
    // The poll's tick, as its timer delivers it.
    void tick() { QMetaObject::invokeMethod(poll(), "timeout"); }
};

// A service already running is taken over with its PIN and not started again. Otherwise the
// setting starts one, but just for a JSON true: the string "true", a missing file and text that is
// not JSON all leave the card off.
TEST_F(AgentCardTest, StartsWithTheSettingAndTheServiceAsFound) {
    const struct {
        const char* settings;
        QJsonObject status;
        int starts;
        const char* pin;
    } cases[] = {
        {nullptr, {{"running", false}}, 0, ""},
        {R"({"immediateOnline":true,"fullAccess":false})", {{"running", false}}, 1, "123456"},
        {R"({"immediateOnline":true})", {{"running", true}, {"pin", "654321"}}, 0, "654321"},
        {R"({"immediateOnline":"true"})", {{"running", false}}, 0, ""},
        {nullptr, {{"running", true}, {"pin", "111222"}}, 0, "111222"},
        {"not json", {{"running", false}}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no file");
        // Without this the null row after the "true" string row would read that row's file instead
        // of finding none.
        QFile::remove(home() + "/.velto/app-settings.json");
        if (c.settings != nullptr) {
            writeSettings(c.settings);
        }
        // The start count below is per row, so calls from the previous page must not add to it.
        core.calls.clear();
        core.statusAnswer = c.status;
        start();
        EXPECT_EQ(core.calls.count("serveStart"), c.starts);
        EXPECT_EQ(pinShown(), QString::fromLatin1(c.pin));
        // The expected PIN doubles as the expected running state: "654321" wants an active poll,
        // an empty PIN an idle one.
        EXPECT_EQ(poll()->isActive(), !QString::fromLatin1(c.pin).isEmpty());
        page.reset();
    }
}

// A missing, empty or null name reaches the core as an empty string, and the service starts all
// the same. The Cyrillic row checks that the name survives as UTF-8.
TEST_F(AgentCardTest, ServiceStartsWithTheIdentityNameOrEmpty) {
    writeSettings(R"({"immediateOnline":true,"fullAccess":false})");
    const struct {
        QJsonObject identity;
        const char* name;
    } cases[] = {
        {{}, ""},
        {{{"name", ""}}, ""},
        {{{"name", QJsonValue::Null}}, ""},
        {{{"name", "Рабочий ПК"}}, "Рабочий ПК"},
    };
    for (const auto& c : cases) {
        core.startNames.clear();
        core.identityAnswer = c.identity;
        start();
        // Comparing the whole list also proves that there was a single start, since the list was
        // emptied for this row.
        EXPECT_EQ(core.startNames, QStringList{QString::fromUtf8(c.name)});
        EXPECT_EQ(pinShown(), "123456");
        page.reset();
    }
}

TEST_F(AgentCardTest, BusyWhileTheCoreAnswersAndASecondToggleIsDropped) {
    start();
    agentSwitch()->click();
    // The core answers in a worker: until then the card shows progress and takes no request.
    EXPECT_TRUE(child<QWidget>("agentBusy")->isVisibleTo(page.get()));
    EXPECT_FALSE(agentSwitch()->isVisibleTo(page.get()));
    // Had either of these two been taken, by mouse or by key, the start count would pass 1 or the
    // switch would end unchecked.
    agentSwitch()->click();
    QTest::keyClick(agentSwitch(), Qt::Key_Space);
    settle();
    EXPECT_EQ(core.calls.count("serveStart"), 1);
    EXPECT_FALSE(child<QWidget>("agentBusy")->isVisibleTo(page.get()));
    EXPECT_TRUE(agentSwitch()->isChecked());
    EXPECT_EQ(pinShown(), "123456");
}

// The status line follows the peer name, while the button that ends the session also needs the
// peer's fingerprint.
TEST_F(AgentCardTest, PollFollowsTheConnectedController) {
    start();
    agentSwitch()->click();
    settle();
    ASSERT_TRUE(poll()->isActive());
    EXPECT_EQ(poll()->interval(), 2000);
    EXPECT_EQ(agentStatus(), "Ожидание подключения…");

    const struct {
        QJsonObject status;
        const char* text;
        bool canEnd;
    } ticks[] = {
        {{{"running", true}, {"peer", "Телефон"}, {"peer_fp", "aa"}}, "Подключён: Телефон", true},
        {{{"running", true}, {"peer", "Телефон"}, {"peer_fp", "aa"}}, "Подключён: Телефон", true},
        {{{"running", true}, {"peer", QJsonValue::Null}, {"peer_fp", QJsonValue::Null}},
         "Ожидание подключения…",
         false},
        // An older core names the controller without its fingerprint: nothing to end it by.
        {{{"running", true}, {"peer", "Планшет"}}, "Подключён: Планшет", false},
        {{{"running", true}, {"peer", ""}}, "Ожидание подключения…", false},
        // A failed status answer (the fallback) reads as nobody connected; the PIN stays.
        {{{"running", false}}, "Ожидание подключения…", false},
    };
    // The rows run in order on one page, so each also checks the change from the row before: the
    // repeated phone row must alter nothing, and the null row must clear the name.
    for (const auto& t : ticks) {
        core.statusAnswer = t.status;
        tick();
        settle();
        EXPECT_EQ(agentStatus(), QString::fromUtf8(t.text));
        EXPECT_EQ(pinShown(), "123456");
        EXPECT_EQ(child<QWidget>("disconnectPeer")->isVisibleTo(page.get()), t.canEnd);
    }
}

// An error replaces the plain route text. With x11 it reads as limited input, with portal or dry
// as unavailable input. Without an error, portal version 1 adds that the desktop asks for
// permission at each switch-on, and version 2 does not.
TEST_F(AgentCardTest, InputLineSaysWhereInputGoesOrWhyItDoesNot) {
    const struct {
        QJsonObject input;
        const char* text;
    } cases[] = {
        {{{"input", "x11"}}, "Ввод: X11"},
        {{{"input", "portal"}, {"portal_version", 1}},
         "Ввод: через портал рабочего стола (Wayland). Рабочий стол спрашивает разрешение при "
         "каждом включении."},
        {{{"input", "portal"}, {"portal_version", 2}},
         "Ввод: через портал рабочего стола (Wayland)"},
        {{{"input", "portal"}, {"input_error", "управление отозвано на рабочем столе"}},
         "Ввод недоступен: управление отозвано на рабочем столе"},
        {{{"input", "x11"}, {"input_error", "сеанс Wayland: нет портала RemoteDesktop"}},
         "Ввод ограничен: сеанс Wayland: нет портала RemoteDesktop"},
        {{{"input", "dry"}, {"input_error", "нет дисплея X11 (DISPLAY)"}},
         "Ввод недоступен: нет дисплея X11 (DISPLAY)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QJsonObject answer = core.startAnswer;
        // The row is merged over the answer left by the row before, so keys it does not name stay:
        // the fourth row still has portal_version 2 from the third. Rows without input_error
        // therefore have to come before those with it, or they would inherit the error.
        for (auto it = c.input.begin(); it != c.input.end(); ++it) {
            answer.insert(it.key(), it.value());
        }
        core.startAnswer = answer;
        start();
        auto* line = child<QLabel>("agentInput");
        // isVisibleTo tells whether the widget would show if the page did, so the check does not
        // depend on the page being on screen.
        EXPECT_FALSE(line->isVisibleTo(page.get()));
        agentSwitch()->click();
        settle();
        settle();
        EXPECT_TRUE(line->isVisibleTo(page.get()));
        EXPECT_EQ(line->text(), QString::fromUtf8(c.text));
        // The second click switches the service off, and the line has to go with it.
        agentSwitch()->click();
        settle();
        settle();
        EXPECT_FALSE(line->isVisibleTo(page.get()));
        page.reset();
    }
}

// The start answer names the portal without an error; the loss arrives later, through a poll.
TEST_F(AgentCardTest, PollShowsInputLostWhileTheServiceRuns) {
    core.startAnswer.insert("input", "portal");
    start();
    agentSwitch()->click();
    settle();
    auto* line = child<QLabel>("agentInput");
    core.statusAnswer = {{"running", true},
                         {"input", "portal"},
                         {"input_error", "управление отозвано на рабочем столе"}};
    tick();
    settle();
    EXPECT_EQ(line->text(), "Ввод недоступен: управление отозвано на рабочем столе");
    // A failed status call (its fallback has no input) keeps what was known.
    core.statusAnswer = {{"running", false}};
    tick();
    settle();
    EXPECT_EQ(line->text(), "Ввод недоступен: управление отозвано на рабочем столе");
    // A polled "running" of false does not switch the card off: the PIN is still there.
    EXPECT_EQ(pinShown(), "123456");
}

TEST_F(AgentCardTest, AStatusAnsweredForAServiceSwitchedOffSinceIsNotShown) {
    core.statusAnswer = {{"running", true}, {"pin", "246810"}};
    start();
    // Of the answers here this one alone has a peer, so the phone's name on the card at the end
    // would mean that the old service's answer was applied to the new one.
    core.statusAnswer = {{"running", true}, {"pin", "246810"}, {"peer", "Телефон"}};
    tick();
    // Off, then on again, before that answer is in.
    agentSwitch()->click();
    settle();
    agentSwitch()->click();
    core.statusAnswer = {{"running", true}, {"pin", "123456"}};
    settle();
    EXPECT_EQ(agentStatus(), "Ожидание подключения…");
}

TEST_F(AgentCardTest, SwitchingOffClearsPinAndPeerAtOnce) {
    core.statusAnswer = {{"running", true}, {"pin", "246810"}, {"peer", "Телефон"}};
    start();
    ASSERT_EQ(pinShown(), "246810");
    ASSERT_EQ(agentStatus(), "Подключён: Телефон");
    agentSwitch()->click();
    // No settle() since the click: the card clears its PIN, switch and poll without waiting for
    // the core to confirm the stop.
    EXPECT_EQ(pinShown(), "");
    EXPECT_FALSE(agentSwitch()->isChecked());
    EXPECT_FALSE(poll()->isActive());
    settle();
    EXPECT_EQ(core.calls.count("serveStop"), 1);
    // Switched on again, nobody is connected yet.
    agentSwitch()->click();
    settle();
    // The scripted status still names the phone, but no tick has come since the restart, so the
    // peer shown before the switch-off must not reappear.
    EXPECT_EQ(agentStatus(), "Ожидание подключения…");
}

// A known code puts its own phrase before the core's error text, joined by a dash. Without a code
// the error text stands alone, and without either the notice ends after the colon.
TEST_F(AgentCardTest, FailuresShowTheirNoticeAndLeaveTheCardOff) {
    const struct {
        QJsonObject answer;
        const char* notice;
    } cases[] = {
        {{{"ok", false}, {"code", "bind"}, {"error", "Address already in use (os error 98)"}},
         "Не удалось включить: порт уже занят другой программой — Address already in use (os "
         "error 98)"},
        {{{"ok", false}, {"error", "порт занят"}}, "Не удалось включить: порт занят"},
        {{{"ok", false}}, "Не удалось включить: "},
        {{{"ok", false}, {"code", "bad_response"}, {"error", "serve_start failed"}},
         "Не удалось включить: непонятный ответ ядра — serve_start failed"},
        {{{"ok", false}, {"code", "unavailable"}, {"error", "libvelto_core.so: нет файла"}},
         "Не удалось включить: библиотека ядра недоступна — libvelto_core.so: нет файла"},
    };
    for (const auto& c : cases) {
        core.startAnswer = c.answer;
        start();
        agentSwitch()->click();
        settle();
        EXPECT_EQ(notice(), QString::fromUtf8(c.notice));
        EXPECT_FALSE(agentSwitch()->isChecked());
        // The switch being visible again shows that the busy state ended with the failure, so the
        // user can try once more.
        EXPECT_TRUE(agentSwitch()->isVisibleTo(page.get()));
        EXPECT_EQ(pinShown(), "");
        page.reset();
    }
}

// The service is found running, so the click is a switch-off. Its failure is told in the notice
// and does not bring the switch, the PIN or the poll back.
TEST_F(AgentCardTest, StopWithoutTheLibraryShowsTheAgentErrorAndOff) {
    core.statusAnswer = {{"running", true}, {"pin", "123456"}};
    core.stopError = CoreError{"unavailable", "libvelto_core.so: cannot open shared object file"};
    start();
    agentSwitch()->click();
    settle();
    EXPECT_EQ(notice(), "Ошибка агента: библиотека ядра недоступна — libvelto_core.so: cannot "
                        "open shared object file");
    EXPECT_FALSE(agentSwitch()->isChecked());
    EXPECT_EQ(pinShown(), "");
    EXPECT_FALSE(poll()->isActive());
}

// "Отключить" on the card or in the tray ends that controller's session; whoever is still
// connected shows at once. The tray tells who drives this computer.
TEST_F(AgentCardTest, DisconnectEndsTheShownControllerFromTheCardOrTheTray) {
    const QJsonObject phone{
        {"running", true}, {"pin", "123456"}, {"peer", "Телефон"}, {"peer_fp", "aa11"}};
    const QJsonObject tablet{
        {"running", true}, {"pin", "123456"}, {"peer", "Планшет"}, {"peer_fp", "bb22"}};
    const QJsonObject nobody{{"running", true}, {"pin", "123456"}, {"peer", QJsonValue::Null}};
    const QStringList plainMenu = {"Открыть Velto", "---", "Закрыть"};
    for (const bool fromTray : {false, true}) {
        SCOPED_TRACE(fromTray ? "tray" : "card");
        core.statusAnswer = phone;
        // Both passes disconnect aa11; without clearing, the tray pass would find the card pass's
        // call as well and the list below would hold two.
        core.calls.clear();
        start();
        EXPECT_EQ(agentStatus(), "Подключён: Телефон");
        EXPECT_EQ(tray.icon, TrayPresence::kControlledIcon);
        EXPECT_EQ(tray.toolTip, "Velto — управляет: Телефон");
        EXPECT_EQ(tray.labels(), (QStringList{"Открыть Velto", "---", "[Управляет: Телефон]",
                                              "Отключить", "---", "Закрыть"}));

        // The core already reports the tablet while the card still shows the phone. The request
        // must carry aa11, the fingerprint of the controller the user saw, and not bb22.
        core.statusAnswer = tablet;
        if (fromTray) {
            tray.choose("Отключить");
        } else {
            child<QAbstractButton>("disconnectPeer")->click();
        }
        // Checked before settle(): while the request is out, the progress mark takes the button's
        // place.
        EXPECT_TRUE(child<QWidget>("disconnectBusy")->isVisibleTo(page.get()));
        EXPECT_FALSE(child<QWidget>("disconnectPeer")->isVisibleTo(page.get()));
        settle();
        EXPECT_EQ(core.calls.filter("serveDisconnect"), QStringList{"serveDisconnect aa11"});
        // No tick was sent, so the tablet can appear here just because the card asks for the
        // status again once the disconnect is answered.
        EXPECT_EQ(agentStatus(), "Подключён: Планшет");
        EXPECT_EQ(tray.toolTip, "Velto — управляет: Планшет");

        core.statusAnswer = nobody;
        tick();
        settle();
        EXPECT_EQ(agentStatus(), "Ожидание подключения…");
        EXPECT_FALSE(child<QWidget>("disconnectPeer")->isVisibleTo(page.get()));
        // With nobody connected the tray returns to its plain icon, tip and menu, also when the
        // disconnect came from that menu.
        EXPECT_EQ(tray.icon, TrayPresence::kIcon);
        EXPECT_EQ(tray.toolTip, "Velto");
        EXPECT_EQ(tray.labels(), plainMenu);
        page.reset();
    }
}

// The error text is empty, so the notice is the phrase for the code with no dash after it. The
// status still names the phone, and the button comes back for another try.
TEST_F(AgentCardTest, AFailedDisconnectSaysSo) {
    core.statusAnswer = {
        {"running", true}, {"pin", "123456"}, {"peer", "Телефон"}, {"peer_fp", "aa11"}};
    core.serveDisconnectError = CoreError{"internal", ""};
    start();
    child<QAbstractButton>("disconnectPeer")->click();
    settle();
    EXPECT_EQ(notice(), "Не удалось отключить: внутренняя ошибка");
    EXPECT_TRUE(child<QWidget>("disconnectPeer")->isVisibleTo(page.get()));
}

TEST_F(AgentCardTest, ShowsThisComputersKeyAndANewPinWithWhyItChanged) {
    // 16 distinct characters and 48 fillers make 64. The card shows the first 16 in groups of
    // four, so a 3333 group in the label would mean that it was cut too late.
    const QString fingerprint = QStringLiteral("a1b2c3d4e5f60718") + QString(48, QLatin1Char('3'));
    core.startAnswer = {{"fingerprint", fingerprint}, {"ok", true}, {"pin", "123456"}};
    start();
    agentSwitch()->click();
    settle();
    auto* key = child<QLabel>("agentKey");
    auto* note = child<QLabel>("pinNote");
    auto* pin = child<QLabel>("pin");
    EXPECT_TRUE(key->isVisibleTo(page.get()));
    EXPECT_EQ(key->text(), "Ключ этого ПК: a1b2 c3d4 e5f6 0718");
    EXPECT_EQ(key->accessibleName(), key->text());

    // pin_changes is a running count and pin_changed the reason for the latest change. The card
    // compares the count with the last one it saw to decide whether there is news.
    const auto status = [&](const char* shown, int changes, const QJsonValue& why) {
        return QJsonObject{{"fingerprint", fingerprint},
                           {"pin", shown},
                           {"pin_changed", why},
                           {"pin_changes", changes},
                           {"running", true}};
    };
    const struct {
        const char* label;
        QJsonObject status;
        const char* pin;
        const char* note;
    } ticks[] = {
        {"unchanged", status("123456", 0, QJsonValue::Null), "123456", ""},
        {"after a pairing", status("777111", 1, "pairing"), "777111", "PIN изменён после пейринга"},
        {"the same count again keeps the note", status("777111", 1, "pairing"), "777111",
         "PIN изменён после пейринга"},
        // The fallback of a failed status call says nothing about the PIN.
        {"a failed status", QJsonObject{{"running", false}}, "777111",
         "PIN изменён после пейринга"},
        {"after the lockout", status("505050", 2, "lockout"), "505050",
         "PIN изменён после неверных попыток"},
    };
    // The order of the rows matters, as each count is judged against the one before: 0 to 1 brings
    // the pairing note, 1 again keeps it, and 2 replaces it with the lockout note.
    for (const auto& t : ticks) {
        SCOPED_TRACE(t.label);
        core.statusAnswer = t.status;
        tick();
        settle();
        EXPECT_EQ(pinShown(), QString::fromUtf8(t.pin));
        EXPECT_EQ(note->isVisibleTo(page.get()), *t.note != '\0');
        EXPECT_EQ(note->text(), QString::fromUtf8(t.note));
        EXPECT_EQ(pin->accessibleDescription(), QString::fromUtf8(t.note));
        // The accessible name has a space after the first digit, so it starts with "PIN 7 " for
        // 777111 and a screen reader does not take the PIN for one large number.
        EXPECT_TRUE(pin->accessibleName().startsWith("PIN " + QString(t.pin).left(1) + " "));
    }

    // The note goes by itself after a while; the new PIN stays.
    QTimer* noteTimer = child<QTimer>("pinNoteTimer");
    EXPECT_TRUE(noteTimer->isActive());
    // Fires the timeout by hand, so the test does not wait for the real interval.
    QMetaObject::invokeMethod(noteTimer, "timeout");
    EXPECT_FALSE(note->isVisibleTo(page.get()));
    EXPECT_EQ(pin->accessibleDescription(), "");
    EXPECT_EQ(pinShown(), "505050");

    // ... or at the switch-off; a new service starts without one.
    core.statusAnswer = status("686868", 3, "pairing");
    tick();
    settle();
    ASSERT_TRUE(note->isVisibleTo(page.get()));
    agentSwitch()->click();
    settle();
    agentSwitch()->click();
    // The new service counts from 0 again. The drop from 3 to 0 is not a change to report, so the
    // note stays hidden and its timer stopped.
    core.statusAnswer = status("123456", 0, QJsonValue::Null);
    settle();
    EXPECT_EQ(pinShown(), "123456");
    EXPECT_FALSE(note->isVisibleTo(page.get()));
    EXPECT_FALSE(noteTimer->isActive());
}

// The first status of a service found running sets the starting count. Its 4 changes happened
// before this page, so they bring no note; the step to 5 does.
TEST_F(AgentCardTest, AServiceFoundRunningShowsItsPinWithoutOldNews) {
    core.statusAnswer = {
        {"pin", "246810"}, {"pin_changed", "lockout"}, {"pin_changes", 4}, {"running", true}};
    start();
    EXPECT_EQ(pinShown(), "246810");
    EXPECT_FALSE(child<QLabel>("pinNote")->isVisibleTo(page.get()));
    // No key known: no key line.
    EXPECT_FALSE(child<QLabel>("agentKey")->isVisibleTo(page.get()));
    // insert() replaces these three values and leaves "running" true in the answer.
    core.statusAnswer.insert("pin", "135790");
    core.statusAnswer.insert("pin_changed", "pairing");
    core.statusAnswer.insert("pin_changes", 5);
    tick();
    settle();
    EXPECT_EQ(pinShown(), "135790");
    EXPECT_EQ(child<QLabel>("pinNote")->text(), "PIN изменён после пейринга");
}

TEST_F(AgentCardTest, DisposalStopsThePollAndLeavesTheServiceRunning) {
    core.statusAnswer = {{"running", true}, {"pin", "123456"}};
    start();
    // QPointer turns null when its object is deleted, so the check after the reset proves that the
    // timer went with the page. A raw pointer would dangle there.
    const QPointer<QTimer> timer = poll();
    ASSERT_TRUE(timer->isActive());
    page.reset();
    EXPECT_TRUE(timer.isNull());
    // Destroying the page is not a switch-off: the service must go on without it, so no stop may
    // reach the core.
    EXPECT_EQ(core.calls.count("serveStop"), 0);
}

} // namespace
} // namespace velto::app::testing
