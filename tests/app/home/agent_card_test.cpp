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
    SquareSwitch* agentSwitch() const { return child<SquareSwitch>("agentSwitch"); }
    // The poll's tick, as its timer delivers it.
    void tick() { QMetaObject::invokeMethod(poll(), "timeout"); }
};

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
        QFile::remove(home() + "/.velto/app-settings.json");
        if (c.settings != nullptr) {
            writeSettings(c.settings);
        }
        core.calls.clear();
        core.statusAnswer = c.status;
        start();
        EXPECT_EQ(core.calls.count("serveStart"), c.starts);
        EXPECT_EQ(pinShown(), QString::fromLatin1(c.pin));
        EXPECT_EQ(poll()->isActive(), !QString::fromLatin1(c.pin).isEmpty());
        page.reset();
    }
}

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
        EXPECT_EQ(core.startNames, QStringList{QString::fromUtf8(c.name)});
        EXPECT_EQ(pinShown(), "123456");
        page.reset();
    }
}

TEST_F(AgentCardTest, SecondToggleWhileBusyIsDropped) {
    start();
    bool busyShown = false;
    core.duringStart = [&] {
        busyShown = child<QWidget>("agentBusy")->isVisibleTo(page.get()) &&
                    !agentSwitch()->isVisibleTo(page.get());
        // Both the switch and the card's owner ask again while the first start runs.
        agentSwitch()->click();
        QTest::keyClick(agentSwitch(), Qt::Key_Space);
    };
    agentSwitch()->click();
    EXPECT_TRUE(busyShown);
    EXPECT_EQ(core.calls.count("serveStart"), 1);
    EXPECT_FALSE(child<QWidget>("agentBusy")->isVisibleTo(page.get()));
    EXPECT_TRUE(agentSwitch()->isChecked());
    EXPECT_EQ(pinShown(), "123456");
}

TEST_F(AgentCardTest, PollFollowsTheConnectedController) {
    start();
    agentSwitch()->click();
    ASSERT_TRUE(poll()->isActive());
    EXPECT_EQ(poll()->interval(), 2000);
    EXPECT_EQ(agentStatus(), "Ожидание подключения…");

    const struct {
        QJsonObject status;
        const char* text;
    } ticks[] = {
        {{{"running", true}, {"peer", "Телефон"}}, "Подключён: Телефон"},
        {{{"running", true}, {"peer", "Телефон"}}, "Подключён: Телефон"},
        {{{"running", true}, {"peer", QJsonValue::Null}}, "Ожидание подключения…"},
        {{{"running", true}, {"peer", "Планшет"}}, "Подключён: Планшет"},
        {{{"running", true}, {"peer", ""}}, "Ожидание подключения…"},
        // A failed status answer (the fallback) reads as nobody connected; the PIN stays.
        {{{"running", false}}, "Ожидание подключения…"},
    };
    for (const auto& t : ticks) {
        core.statusAnswer = t.status;
        tick();
        EXPECT_EQ(agentStatus(), QString::fromUtf8(t.text));
        EXPECT_EQ(pinShown(), "123456");
    }
}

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
        for (auto it = c.input.begin(); it != c.input.end(); ++it) {
            answer.insert(it.key(), it.value());
        }
        core.startAnswer = answer;
        start();
        auto* line = child<QLabel>("agentInput");
        EXPECT_FALSE(line->isVisibleTo(page.get()));
        agentSwitch()->click();
        EXPECT_TRUE(line->isVisibleTo(page.get()));
        EXPECT_EQ(line->text(), QString::fromUtf8(c.text));
        agentSwitch()->click();
        EXPECT_FALSE(line->isVisibleTo(page.get()));
        page.reset();
    }
}

TEST_F(AgentCardTest, PollShowsInputLostWhileTheServiceRuns) {
    core.startAnswer.insert("input", "portal");
    start();
    agentSwitch()->click();
    auto* line = child<QLabel>("agentInput");
    core.statusAnswer = {{"running", true},
                         {"input", "portal"},
                         {"input_error", "управление отозвано на рабочем столе"}};
    tick();
    EXPECT_EQ(line->text(), "Ввод недоступен: управление отозвано на рабочем столе");
    // A failed status call (its fallback has no input) keeps what was known.
    core.statusAnswer = {{"running", false}};
    tick();
    EXPECT_EQ(line->text(), "Ввод недоступен: управление отозвано на рабочем столе");
    EXPECT_EQ(pinShown(), "123456");
}

TEST_F(AgentCardTest, SwitchingOffClearsPinAndPeerAtOnce) {
    core.statusAnswer = {{"running", true}, {"pin", "246810"}, {"peer", "Телефон"}};
    start();
    ASSERT_EQ(pinShown(), "246810");
    ASSERT_EQ(agentStatus(), "Подключён: Телефон");
    agentSwitch()->click();
    EXPECT_EQ(core.calls.count("serveStop"), 1);
    EXPECT_EQ(pinShown(), "");
    EXPECT_FALSE(agentSwitch()->isChecked());
    EXPECT_FALSE(poll()->isActive());
    // Switched on again, nobody is connected yet.
    agentSwitch()->click();
    EXPECT_EQ(agentStatus(), "Ожидание подключения…");
}

TEST_F(AgentCardTest, FailuresShowTheirNoticeAndLeaveTheCardOff) {
    const struct {
        QJsonObject answer;
        std::optional<QString> startError;
        const char* notice;
    } cases[] = {
        {{{"ok", false}, {"error", "порт занят"}}, std::nullopt, "Не удалось включить: порт занят"},
        {{{"ok", false}}, std::nullopt, "Не удалось включить: "},
        {{{"ok", false}, {"error", "serve_start failed"}},
         std::nullopt,
         "Не удалось включить: serve_start failed"},
        {{}, QString("libvelto_core.so: нет файла"), "Ошибка агента: libvelto_core.so: нет файла"},
    };
    for (const auto& c : cases) {
        core.startAnswer = c.answer;
        core.startError = c.startError;
        start();
        agentSwitch()->click();
        EXPECT_EQ(notice(), QString::fromUtf8(c.notice));
        EXPECT_FALSE(agentSwitch()->isChecked());
        EXPECT_TRUE(agentSwitch()->isVisibleTo(page.get()));
        EXPECT_EQ(pinShown(), "");
        page.reset();
    }
}

TEST_F(AgentCardTest, StopWithoutTheLibraryShowsTheAgentErrorAndOff) {
    core.statusAnswer = {{"running", true}, {"pin", "123456"}};
    core.stopError = "libvelto_core.so: cannot open shared object file";
    start();
    agentSwitch()->click();
    EXPECT_EQ(notice(), "Ошибка агента: libvelto_core.so: cannot open shared object file");
    EXPECT_FALSE(agentSwitch()->isChecked());
    EXPECT_EQ(pinShown(), "");
    EXPECT_FALSE(poll()->isActive());
}

TEST_F(AgentCardTest, DisposalStopsThePollAndLeavesTheServiceRunning) {
    core.statusAnswer = {{"running", true}, {"pin", "123456"}};
    start();
    const QPointer<QTimer> timer = poll();
    ASSERT_TRUE(timer->isActive());
    page.reset();
    EXPECT_TRUE(timer.isNull());
    EXPECT_EQ(core.calls.count("serveStop"), 0);
}

} // namespace
} // namespace velto::app::testing
