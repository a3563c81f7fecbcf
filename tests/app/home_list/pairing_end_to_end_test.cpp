// The computer list, the connect flow and the PIN dialog over the real core library, against a
// real agent (velto-cli) on another network namespace joined by a veth pair: discovery finds
// it, the PIN dialog shows the key the agent shows, a wrong PIN ends in a notice, the right one
// pairs, and the next tap needs no PIN. Then this computer's card, with velto-cli controllers on
// the other side: its key, and the PIN it shows replaced after a pairing and after the lockout.
#include "app/velto_ffi/facade_calls.h"
#include "home/agent_card.h"
#include "home/agent_control.h"
#include "home/computer_list.h"
#include "home/computer_row.h"
#include "home/connect_flow.h"
#include "home/home_dialogs.h"
#include "home/short_key.h"
#include "home/trust_dialog.h"
#include "pad/remote_session.h"
#include "print_qt.h"
#include "support/child_process.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "ui_wait.h"
#include "velto_ffi/velto.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using velto::testing::ChildProcess;
using velto::testing::NetNamespace;
using velto::testing::TempDir;

// Moves the calling thread into the namespace where thread `tid` of this process lives.
bool enterNamespaceOf(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

// One discovery through the facade, waited for on the event loop.
QList<VeltoAgent> discover(Velto& core, QObject& receiver) {
    std::optional<std::optional<QList<VeltoAgent>>> result;
    core.discover(&receiver, [&](std::optional<QList<VeltoAgent>> found) { result = found; });
    testing::waitUntil([&] { return result.has_value(); }, 15s);
    return result && *result ? **result : QList<VeltoAgent>{};
}

TEST(PairingEndToEndTest, FoundAgentPairsWithTheRightPinThenConnectsWithout) {
    std::string error;
    auto here = NetNamespace::create(error);
    auto there = here ? NetNamespace::create(error) : nullptr;
    if (!there) {
        GTEST_SKIP() << "network namespaces unavailable (run through scripts/sandbox.sh): "
                     << error;
    }
    ASSERT_TRUE(velto::testing::link_namespaces(*here, "velto-c0", "10.77.0.1/24", *there,
                                                "velto-a0", "10.77.0.2/24"));
    // The interface thread joins the controller's side; every worker the core or the facade
    // starts from it inherits that.
    ASSERT_TRUE(enterNamespaceOf(here->tid()));

    TempDir agentDir;
    TempDir controllerDir;
    const std::vector<std::string> agentArgs = {VELTO_CLI_PATH,  "agent",  "--data-dir",
                                                agentDir.path(), "--name", "Studio",
                                                "--pin",         "123456"};
    // No display for the agent: its input goes to "[dry]" lines, not to this Xvfb.
    auto agent =
        there
            ->spawn([&] {
                return std::make_unique<ChildProcess>(
                    agentArgs, std::vector<std::string>{"DISPLAY=", "VELTO_IDLE_TIMEOUT_MS=3000",
                                                        "LSAN_OPTIONS=use_tls=0"});
            })
            .get();
    ASSERT_TRUE(agent->wait_for_output("[agent] защищённый канал :45400", 15s)) << agent->out();
    ASSERT_TRUE(agent->wait_for_output("pin:", 15s)) << agent->out();

    Velto core(std::make_shared<CoreBinding>(QStringLiteral(VELTO_CORE_LIBRARY_DIR)));
    core.setDataDir(QString::fromStdString(controllerDir.path()));
    RemoteSession session({.core = core});

    // The short key the agent shows beside its PIN.
    const QString keyLine = QStringLiteral("key:         ");
    ASSERT_TRUE(agent->wait_for_output(keyLine.toStdString(), 15s)) << agent->out();
    const QString agentOut = QString::fromStdString(agent->out());
    const QString agentKey = agentOut.mid(agentOut.indexOf(keyLine) + keyLine.size(), 19);
    ASSERT_EQ(agentKey.count(QLatin1Char(' ')), 3) << agent->out();

    int pinDialogs = 0;
    QStringList notices;
    QStringList pads;
    ConnectFlow flow(ConnectFlow::Deps{
        .session = session,
        .core = core,
        .deviceName = [] { return QStringLiteral("Laptop"); },
        .askPin =
            [&](const PinPrompt& prompt) {
                ++pinDialogs;
                return askPin(nullptr, prompt);
            },
        // The agent speaks the PIN exchange: the older pairing never comes up.
        .askLegacyConsent = [](const QString&) { return false; },
        .notify = [&](const QString& text) { notices.append(text); },
        .openPad =
            [&](const VeltoAgent& connected) {
                pads.append(connected.name);
                session.close();
            },
    });
    ComputerList list;
    list.resize(480, 400);
    list.show();
    QObject::connect(&list, &ComputerList::agentActivated, &flow, &ConnectFlow::tapAgent);

    // The responder may need a moment after the server: a few scans at most.
    QList<VeltoAgent> found;
    for (int scan = 0; scan < 5 && found.isEmpty(); ++scan) {
        found = discover(core, list);
    }
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name, "Studio");
    EXPECT_EQ(found[0].addr, "10.77.0.2:45400");
    list.setAgents(found);
    const auto rows = list.findChildren<ComputerRow*>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0]->isThisComputer());

    // A wrong PIN: one dialog, then the core's refusal as a notice; the next tap asks again.
    const auto answerPin = [&agentKey](const char* pin) {
        testing::whenModal([pin, agentKey](QDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Сопряжение с «Studio»");
            // The key the person compares is the one the agent shows, and nothing warns.
            auto* key = dialog->findChild<QLabel*>("pairingKey");
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->text(), agentKey);
            EXPECT_EQ(dialog->findChild<QLabel*>("changedKey"), nullptr);
            QTest::keyClicks(dialog->findChild<QLineEdit*>(), pin);
            testing::button(dialog, QStringLiteral("Сопрячь"))->click();
        });
    };
    answerPin("000000");
    QTest::mouseClick(rows[0], Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !pads.isEmpty() || !notices.isEmpty(); }, 30s))
        << agent->out();
    EXPECT_EQ(pinDialogs, 1);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith("Не удалось подключиться: ")) << notices[0].toStdString();
    EXPECT_TRUE(pads.isEmpty());
    EXPECT_TRUE(trustListNow(core).peers.isEmpty());
    notices.clear();

    answerPin("123456");
    QTest::mouseClick(rows[0], Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !pads.isEmpty() || !notices.isEmpty(); }, 30s))
        << agent->out();
    EXPECT_EQ(notices, QStringList{});
    EXPECT_EQ(pads, QStringList{"Studio"});
    EXPECT_EQ(pinDialogs, 2);
    EXPECT_TRUE(agent->wait_for_output("новый доверенный контроллер: Laptop", 10s)) << agent->out();

    const QList<QJsonObject> trusted = trustListNow(core).peers;
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(trusted[0].value("name").toString(), "Studio");
    EXPECT_EQ(trusted[0].value("fingerprint").toString().size(), 64);
    TrustDialog dialog(core, {});
    ASSERT_TRUE(testing::waitUntil([&] { return !dialog.findChildren<QToolButton*>().isEmpty(); }));
    bool listed = false;
    for (auto* label : dialog.findChildren<QLabel*>()) {
        listed = listed || label->text() == "Studio";
    }
    EXPECT_TRUE(listed);

    // Trusted now: the same row connects without the dialog (one that came anyway is
    // cancelled, and counted).
    testing::whenModal([](QDialog* dialog) { dialog->reject(); });
    QTest::keyClick(rows[0], Qt::Key_Return);
    ASSERT_TRUE(testing::waitUntil([&] { return pads.size() == 2 || !notices.isEmpty(); }, 30s))
        << agent->out();
    EXPECT_EQ(notices, QStringList{});
    EXPECT_EQ(pads, (QStringList{"Studio", "Studio"}));
    EXPECT_EQ(pinDialogs, 2);

    // This computer's card over the same core, with velto-cli controllers on the other side:
    // the card shows this computer's key; a pairing uses up its PIN and the card shows the new
    // one with why; five wrong PINs start the lockout, which replaces it again.
    qputenv("VELTO_INPUT", "dry");
    AgentControl control({.core = core,
                          .deviceName = [] { return QStringLiteral("Laptop"); },
                          .notify = [&](const QString& text) { notices.append(text); },
                          .pollInterval = 100ms});
    AgentCard card;
    QObject::connect(&control, &AgentControl::changed, &card,
                     [&] { card.display(control.state()); });
    control.toggle(true);
    ASSERT_TRUE(
        testing::waitUntil([&] { return control.state().on && !control.state().busy; }, 15s))
        << notices.join('\n').toStdString();
    auto* pinLabel = card.findChild<QLabel*>("pin");
    auto* note = card.findChild<QLabel*>("pinNote");
    QJsonObject self;
    core.identity(QString(), &card, [&](const QJsonObject& identity) { self = identity; });
    ASSERT_TRUE(testing::waitUntil([&] { return !self.isEmpty(); }));
    EXPECT_EQ(card.findChild<QLabel*>("agentKey")->text(),
              "Ключ этого ПК: " + shortKey(self.value("fingerprint").toString()));
    EXPECT_FALSE(note->isVisibleTo(&card));

    TempDir pairedDir;
    TempDir guesserDir;
    // One velto-cli connect from the other side; its exit status. What they all said, for a
    // failure's message.
    std::string said;
    const auto connectFrom = [&](const std::string& dir, const QString& pin) {
        auto controller =
            there
                ->spawn([&] {
                    return std::make_unique<ChildProcess>(
                        std::vector<std::string>{VELTO_CLI_PATH, "--data-dir", dir, "connect",
                                                 "10.77.0.1:45400", "--name", "Pixel", "--pin",
                                                 pin.toStdString()},
                        std::vector<std::string>{"DISPLAY=", "LSAN_OPTIONS=use_tls=0"});
                })
                .get();
        // No events to send: the session ends as soon as it stands.
        controller->close_input();
        const int status = controller->wait_exit(20s).value_or(-2);
        said += controller->out() + controller->err();
        return status;
    };
    // Up to past the agent's authorisation deadline (10 s): on a busy machine the agent may
    // learn only then that a guesser it answered has gone.
    const auto noteSays = [&](const QString& text, const QString& before) {
        return testing::waitUntil([&] { return note->isVisibleTo(&card) && note->text() == text; },
                                  20s) &&
               pinLabel->text() != before && pinLabel->accessibleDescription() == text;
    };

    const QString first = pinLabel->text();
    ASSERT_EQ(connectFrom(pairedDir.path(), first), 0);
    EXPECT_TRUE(noteSays("PIN изменён после пейринга", first)) << said;

    const QString second = pinLabel->text();
    const QString wrong = second == "000000" ? "111111" : "000000";
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_NE(connectFrom(guesserDir.path(), wrong), 0);
    }
    EXPECT_TRUE(noteSays("PIN изменён после неверных попыток", second)) << said;

    control.toggle(false);
    ASSERT_TRUE(testing::waitUntil([&] { return !control.state().busy; }, 15s));
    EXPECT_FALSE(note->isVisibleTo(&card));
}

} // namespace
} // namespace velto::app
