/*
 * Runs ConnectFlow from a tap or typed address to its end, which is an opened pad, a notice or
 * silence. Harness connects the flow to a FakeVelto core with scripted answers and records what
 * the flow asks and shows. A test queues answers, starts the flow, waits with settle() or busy(),
 * and then compares the records; answers arrive through the event loop, so checking them earlier
 * would prove nothing. Further tests cover how addresses are read, resolved and refused when they
 * mean this machine.
 */
#include "fake_velto.h"
#include "home/connect_flow.h"
#include "home/home_dialogs.h"
#include "pad/remote_session.h"
#include "print_qt.h"
#include "ui_wait.h"

#include <QLineEdit>
#include <QNetworkInterface>
#include <gtest/gtest.h>

#include <memory>

namespace velto::app {
namespace {

using testing::FakeVelto;
using testing::waitUntil;

// Expected both for a tapped agent and for a typed name that resolves to this machine.
const QString kThisComputer = QStringLiteral("Это этот компьютер — управлять им с него же нельзя");

QJsonObject ok() {
    return {{"ok", true}};
}

// Leaves out the code, which lets a test prove that the error text alone does not start pairing.
QJsonObject failed(const QString& error) {
    return {{"ok", false}, {"error", error}};
}

// With two arguments the code comes first and the text second; swapping them compiles but changes
// which one the flow acts on.
QJsonObject failed(const QString& code, const QString& error) {
    return {{"code", code}, {"ok", false}, {"error", error}};
}

// The address already carries its port and is expected to reach the core unchanged.
VeltoAgent studio() {
    VeltoAgent agent;
    agent.name = QStringLiteral("Studio");
    agent.os = QStringLiteral("linux");
    agent.ip = QStringLiteral("192.0.2.10");
    agent.addr = QStringLiteral("192.0.2.10:45400");
    return agent;
}

// A ConnectFlow over the fake core that records what it asks and shows.
struct Harness {
    explicit Harness(std::optional<QString> pin = std::nullopt, bool agree = false)
        : pinAnswer(std::move(pin)), consentAnswer(agree) {
        // The callbacks capture this, so a Harness has to stay where it was built for as long as
        // the flow lives.
        flow = std::make_unique<ConnectFlow>(ConnectFlow::Deps{
            .session = session,
            .core = core,
            .deviceName = [] { return QStringLiteral("Laptop"); },
            .askPin =
                [this](const PinPrompt& prompt) {
                    // Answers at once with the preset PIN, so no dialog opens and the flow goes on
                    // without waiting for a user.
                    asked.append(prompt.name);
                    prompts.append(prompt);
                    return pinAnswer;
                },
            .askLegacyConsent =
                [this](const QString& name) {
                    consents.append(name);
                    return consentAnswer;
                },
            .notify = [this](const QString& text) { notices.append(text); },
            .openPad = [this](const VeltoAgent& agent) { pads.append(agent.name); },
        });
    }

    // Done once `connects` were made and every answer was handed back.
    bool settle(std::size_t connects) {
        // Both halves are needed: pending() is also 0 before the first connect, and the connect
        // count is already reached while its answer is still on the way. More connects than asked
        // for also pass, so tests check the exact count themselves.
        return waitUntil([&] { return core.connects.size() >= connects && core.pending() == 0; });
    }

    // Declaration order matters: session and flow are built from core, and members are destroyed
    // in reverse, so the flow goes first, then the session, then the core.
    FakeVelto core;
    RemoteSession session{{.core = core}};
    // std::nullopt stands for a cancelled dialog, which differs from an empty PIN.
    std::optional<QString> pinAnswer;
    bool consentAnswer;
    QStringList asked;
    QList<PinPrompt> prompts;
    QStringList consents;
    QStringList notices;
    QStringList pads;
    // Held by pointer so that a test can destroy the flow early while the core and the records
    // live on.
    std::unique_ptr<ConnectFlow> flow;
};

// In answers, std::nullopt is a worker that ended without any answer. pins lists the PIN sent with
// each connect, so its size is also the expected number of connects: {"", "123456"} means a first
// try without a PIN and a second with the one entered.
struct TapCase {
    const char* label;
    std::vector<std::optional<QJsonObject>> answers;
    std::optional<QString> pin;
    QStringList pins;
    int dialogs;
    int pads;
    QStringList notices;
};

// In the wrong PIN case the first connect sends "", gets pin_required, and the dialog gives
// "000000". The second connect gets pin_wrong, and the flow ends with one notice made of a fixed
// prefix, a phrase for the code and the core's own text. Without a known code the phrase is left
// out.
TEST(ConnectFlowTest, TapConnectsAndAsksForThePinAtMostOnce) {
    const QJsonObject needPin = failed("pin_required", "требуется PIN для пейринга");
    const TapCase cases[] = {
        {"trusted opens the pad", {ok()}, std::nullopt, {""}, 0, 1, {}},
        {"PIN wanted, PIN entered, pad", {needPin, ok()}, "123456", {"", "123456"}, 1, 1, {}},
        {"PIN dialog cancelled ends silently", {needPin}, std::nullopt, {""}, 1, 0, {}},
        {"wrong PIN: one notice, no second dialog",
         {needPin, failed("pin_wrong", "пейринг не прошёл (PIN/MITM)")},
         "000000",
         {"", "000000"},
         1,
         0,
         {"Не удалось подключиться: неверный PIN — пейринг не прошёл (PIN/MITM)"}},
        {"other error goes straight to the notice",
         {failed("timeout", "handshake timed out")},
         "123456",
         {""},
         0,
         0,
         {"Не удалось подключиться: компьютер не ответил вовремя — handshake timed out"}},
        // The code decides, never the text.
        {"a PIN in the text without the code asks nothing",
         {failed("требуется PIN для пейринга")},
         "123456",
         {""},
         0,
         0,
         {"Не удалось подключиться: требуется PIN для пейринга"}},
        {"an answer without error",
         {QJsonObject{{"ok", false}}},
         "1",
         {""},
         0,
         0,
         {"Не удалось подключиться: "}},
        {"an unreadable answer",
         {failed("bad_response", "bad response")},
         "1",
         {""},
         0,
         0,
         {"Не удалось подключиться: непонятный ответ ядра — bad response"}},
        {"worker without answer ends silently", {std::nullopt}, "1", {""}, 0, 0, {}},
        {"second worker without answer ends silently",
         {needPin, std::nullopt},
         "123456",
         {"", "123456"},
         1,
         0,
         {}},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.label);
        Harness h(c.pin);
        h.core.answers.assign(c.answers.begin(), c.answers.end());
        h.flow->tapAgent(studio());
        ASSERT_TRUE(h.settle(c.pins.size()));
        // settle() is content with more connects than expected, so an extra attempt is caught
        // here.
        ASSERT_EQ(h.core.connects.size(), static_cast<std::size_t>(c.pins.size()));
        for (qsizetype i = 0; i < c.pins.size(); ++i) {
            EXPECT_EQ(h.core.connects[i].addr, "192.0.2.10:45400");
            EXPECT_EQ(h.core.connects[i].name, "Laptop");
            EXPECT_EQ(h.core.connects[i].pin, c.pins[i]);
        }
        EXPECT_EQ(h.asked.size(), c.dialogs);
        if (c.dialogs > 0) {
            EXPECT_EQ(h.asked.first(), "Studio");
        }
        EXPECT_EQ(h.pads.size(), c.pads);
        // Compares the whole list, so a case that should end silently fails on any notice.
        EXPECT_EQ(h.notices, c.notices);
    }
}

// Sixteen recognisable digits and 48 fillers make 64; the first sixteen become the key shown in
// the dialog, "a1b2 c3d4 e5f6 0718".
const QString kStudioFp = QStringLiteral("a1b2c3d4e5f60718") + QString(48, QLatin1Char('9'));
const QString kOtherFp = QString(64, QLatin1Char('e'));

// The role matters to the flow: a controller of the same name does not count as the computer that
// was trusted before.
QJsonObject trusted(const QString& fingerprint, const QString& name, const QString& role) {
    return {{"fingerprint", fingerprint}, {"name", name}, {"role", role}, {"added_at", 1}};
}

// A changed key is found in two ways. The core's answer may name the known key at this address,
// giving "Office"; otherwise a trusted agent with the tapped name but another fingerprint gives
// "Studio". The same fingerprint, another role or another name gives no warning.
TEST(ConnectFlowTest, PinDialogNamesTheKeyAndWarnsWhenATrustedComputersKeyChanged) {
    const QJsonObject asked{{"code", "pin_required"},
                            {"error", "требуется PIN для пейринга"},
                            {"legacy", false},
                            {"ok", false},
                            {"server_fp", kStudioFp}};
    QJsonObject byAddress = asked;
    byAddress.insert("known_fp", kOtherFp);
    byAddress.insert("known_name", "Office");
    const struct {
        const char* label;
        QJsonObject answer;
        QList<QJsonObject> peers;
        // When set, reading the trust list fails. The PIN dialog still has to appear, just without
        // a warning.
        std::optional<CoreError> listError;
        std::optional<QString> replacing;
    } cases[] = {
        {"never trusted", asked, {}, std::nullopt, std::nullopt},
        {"trusted at this address under another key", byAddress, {}, std::nullopt, "Office"},
        {"a trusted agent of this name under another key",
         asked,
         {trusted(kOtherFp, "Studio", "agent")},
         std::nullopt,
         "Studio"},
        {"a trusted agent of this name under this key",
         asked,
         {trusted(kStudioFp, "Studio", "agent")},
         std::nullopt,
         std::nullopt},
        {"only a controller of this name",
         asked,
         {trusted(kOtherFp, "Studio", "controller")},
         std::nullopt,
         std::nullopt},
        {"an agent of another name",
         asked,
         {trusted(kOtherFp, "Office", "agent")},
         std::nullopt,
         std::nullopt},
        {"an unreadable trust list", asked, {}, CoreError{"trust_file", "bad"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // No PIN is preset, so the prompt counts as cancelled and one scripted answer per case is
        // enough.
        Harness h;
        h.core.peers = c.peers;
        h.core.listError = c.listError;
        h.core.answers = {c.answer};
        h.flow->tapAgent(studio());
        // Waits for the end of the flow, because the prompt may come after the connect has been
        // answered.
        ASSERT_TRUE(waitUntil([&] { return !h.flow->busy(); }));
        ASSERT_EQ(h.prompts.size(), 1);
        EXPECT_EQ(h.prompts[0].name, "Studio");
        EXPECT_EQ(h.prompts[0].key, "a1b2 c3d4 e5f6 0718");
        EXPECT_EQ(h.prompts[0].replacing, c.replacing);
        EXPECT_TRUE(h.consents.isEmpty());
    }
}

// Consent can be needed at two points. If the first answer already says legacy, it is asked before
// any PIN; if the core refuses with legacy_pairing after the PIN, it is asked then and the same
// PIN is sent again with the legacy flag. The PIN is never asked twice.
TEST(ConnectFlowTest, OlderPairingOnlyWithConsentAndThenByTheOlderProof) {
    const QJsonObject older{
        {"code", "pin_required"}, {"legacy", true}, {"ok", false}, {"server_fp", kStudioFp}};
    const QJsonObject asked{{"code", "pin_required"}, {"legacy", false}, {"ok", false}};
    const QJsonObject refused{{"code", "legacy_pairing"}, {"legacy", true}, {"ok", false}};
    using Made = std::pair<QString, bool>;
    const struct {
        const char* label;
        std::vector<std::optional<QJsonObject>> answers;
        bool agree;
        // The PIN and legacy flag of each connect in order; true may appear only after consent.
        std::vector<Made> made;
        int consents;
        int pads;
    } cases[] = {
        {"known older at once, refused: no PIN asked, nothing sent",
         {older},
         false,
         {{"", false}},
         1,
         0},
        {"known older at once, agreed: the PIN by the older proof",
         {older, ok()},
         true,
         {{"", false}, {"123456", true}},
         1,
         1},
        {"refused by the core after the PIN, refused: not sent again",
         {asked, refused},
         false,
         {{"", false}, {"123456", false}},
         1,
         0},
        {"refused by the core after the PIN, agreed: the same PIN by the older proof",
         {asked, refused, ok()},
         true,
         {{"", false}, {"123456", false}, {"123456", true}},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Harness h(QStringLiteral("123456"), c.agree);
        h.core.answers.assign(c.answers.begin(), c.answers.end());
        h.flow->tapAgent(studio());
        ASSERT_TRUE(waitUntil([&] { return !h.flow->busy() && h.core.pending() == 0; }));
        std::vector<Made> made;
        for (const auto& connect : h.core.connects) {
            made.emplace_back(connect.pin, connect.legacy);
        }
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(h.consents.size(), c.consents);
        // Reads as (agree || more than one connect) ? 1 : 0. Only the first case expects no PIN
        // dialog: consent is declined after a single connect. In the third case agree is false
        // too, but its two connects show that a PIN was entered.
        EXPECT_EQ(h.asked.size(), c.agree || c.made.size() > 1 ? 1 : 0);
        EXPECT_EQ(h.pads.size(), c.pads);
        // Declining is the person's own choice: no notice follows it.
        EXPECT_TRUE(h.notices.isEmpty());
    }
}

TEST(ConnectFlowTest, OneConnectAtATimeAndNeverTwoPads) {
    Harness h;
    // The second answer is for the connect made after the session closes; the attempts made while
    // busy must not use it up.
    h.core.answers = {ok(), ok()};
    QList<std::optional<QString>> marked;
    // Records who is being connected to at each change. The expected pair, Studio and then
    // nothing, also shows that the ignored attempts emit no signal.
    QObject::connect(h.flow.get(), &ConnectFlow::busyChanged, [&] {
        marked.append(h.flow->connecting() ? std::optional(h.flow->connecting()->name)
                                           : std::nullopt);
    });
    h.flow->tapAgent(studio());
    VeltoAgent other = studio();
    other.name = QStringLiteral("Other");
    other.addr = QStringLiteral("192.0.2.11:45400");
    // These three attempts, the same computer, another one and a typed address, are dropped and
    // not queued: after settling there is still one connect.
    h.flow->tapAgent(studio());
    h.flow->tapAgent(other);
    h.flow->connectToAddress(QStringLiteral("192.0.2.12"));
    ASSERT_TRUE(h.settle(1));
    EXPECT_EQ(h.core.connects.size(), 1u);
    EXPECT_EQ(h.pads, QStringList{"Studio"});
    EXPECT_EQ(marked, (QList<std::optional<QString>>{"Studio", std::nullopt}));

    // With the pad's session still open a tap waits; once it is closed, it connects.
    h.flow->tapAgent(other);
    // Already satisfied by the first connect, so it returns without waiting for the new tap; the
    // checks below show that the tap is held back and the flow is busy.
    ASSERT_TRUE(h.settle(1));
    EXPECT_EQ(h.core.connects.size(), 1u);
    EXPECT_TRUE(h.flow->busy());
    h.session.close();
    ASSERT_TRUE(h.settle(2));
    // The second connect comes after "disconnected", not merely after "disconnect", so two
    // sessions never overlap.
    EXPECT_EQ(h.core.log, (QStringList{"connect", "disconnect", "disconnected", "connect"}));
    EXPECT_EQ(h.pads, (QStringList{"Studio", "Other"}));
    EXPECT_FALSE(h.flow->busy());
}

TEST(ConnectFlowTest, AnswerAfterTheFlowIsGoneIsDropped) {
    Harness h;
    h.core.answers = {ok()};
    h.flow->tapAgent(studio());
    // Destroys the flow while its answer is outstanding. The core and the Harness records stay
    // alive, so a late callback would show up in pads or notices.
    h.flow.reset();
    QApplication::processEvents();
    // A second pass picks up work that the first one may have queued.
    QApplication::processEvents();
    EXPECT_TRUE(h.pads.isEmpty());
    EXPECT_TRUE(h.notices.isEmpty());
}

TEST(ConnectFlowTest, ThisComputerIsRefusedWithoutConnecting) {
    // Loopback and the unspecified addresses are listed by hand; the loop adds whatever the
    // machine's own interfaces carry.
    QStringList own = {"127.0.0.1", "127.0.0.2", "::1", "0.0.0.0", "::"};
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        own.append(address.toString());
    }
    for (const QString& ip : own) {
        SCOPED_TRACE(ip.toStdString());
        Harness h;
        VeltoAgent agent = studio();
        agent.ip = ip;
        // An IPv6 address contains colons and needs brackets to keep the port apart: "::1" becomes
        // "[::1]:45400".
        agent.addr = ip.contains(QLatin1Char(':')) ? "[" + ip + "]:45400" : ip + ":45400";
        EXPECT_TRUE(isThisComputer(agent));
        h.flow->tapAgent(agent);
        // No answer is expected, so there is nothing to wait for; one pass gives an unwanted
        // connect the chance to appear.
        QApplication::processEvents();
        EXPECT_TRUE(h.core.connects.empty());
        EXPECT_EQ(h.notices, QStringList{kThisComputer});
    }
}

// With ip left empty the host is taken from addr, brackets included. An empty or unreadable
// address counts as not this computer.
TEST(ConnectFlowTest, ThisComputerIsToldByAddrWhenIpIsMissing) {
    const struct {
        const char* addr;
        bool own;
    } cases[] = {{"127.0.0.1:45400", true},      {"[::1]:45400", true}, {"192.0.2.10:45400", false},
                 {"[2001:db8::5]:45400", false}, {"", false},           {"garbage", false}};
    for (const auto& c : cases) {
        VeltoAgent agent;
        agent.addr = QString::fromLatin1(c.addr);
        EXPECT_EQ(isThisComputer(agent), c.own) << c.addr;
    }
}

// A missing port becomes 45400 and a bare IPv6 address gets brackets, so the final 5 of
// "2001:db8::5" is not taken for a port. The pad's name is the typed text with outer spaces
// removed but any typed port kept.
TEST(ConnectFlowTest, TypedLiteralAddressesConnectUnderTheTypedName) {
    const struct {
        const char* typed;
        const char* addr;
    } cases[] = {{"192.0.2.7", "192.0.2.7:45400"},
                 {" 192.0.2.7:4000 ", "192.0.2.7:4000"},
                 {"2001:db8::5", "[2001:db8::5]:45400"},
                 {"[2001:db8::5]:4000", "[2001:db8::5]:4000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Harness h;
        h.core.answers = {ok()};
        h.flow->connectToAddress(QString::fromLatin1(c.typed));
        ASSERT_TRUE(h.settle(1));
        ASSERT_EQ(h.core.connects.size(), 1u);
        EXPECT_EQ(h.core.connects[0].addr, c.addr);
        EXPECT_EQ(h.pads, QStringList{QString::fromLatin1(c.typed).trimmed()});
    }
}

TEST(ConnectFlowTest, UnusableTypedAddressGivesANotice) {
    Harness h;
    // 99999 is above the highest port, 65535. The refusal comes before the call returns, so no
    // wait is needed, and the notice quotes the trimmed text.
    h.flow->connectToAddress(QStringLiteral(" 10.0.0.1:99999 "));
    EXPECT_TRUE(h.core.connects.empty());
    EXPECT_EQ(h.notices, QStringList{"Неверный адрес: 10.0.0.1:99999"});
}

TEST(ConnectFlowTest, TypedNameIsResolvedAndThisComputerRefused) {
    // "localhost" comes from the hosts file: no packet leaves for it.
    Harness h;
    h.flow->connectToAddress(QStringLiteral("localhost:45400"));
    // Looking up a name finishes later through the event loop, unlike literal addresses, so the
    // check for this computer comes after the lookup.
    ASSERT_TRUE(waitUntil([&] { return !h.notices.isEmpty(); }));
    EXPECT_EQ(h.notices, QStringList{kThisComputer});
    EXPECT_TRUE(h.core.connects.empty());
}

TEST(ConnectFlowTest, UnknownNameGivesANotice) {
    // A failed lookup may ask a name server; only where nothing but loopback exists.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        // One interface that is up and not loopback is enough to skip the test.
        if (!(interface.flags() & QNetworkInterface::IsLoopBack) &&
            (interface.flags() & QNetworkInterface::IsUp)) {
            GTEST_SKIP() << "needs a private network namespace (scripts/sandbox.sh)";
        }
    }
    Harness h;
    // The .invalid domain is reserved and never resolves, so the lookup has to fail.
    h.flow->connectToAddress(QStringLiteral("no-such-computer.invalid"));
    ASSERT_TRUE(waitUntil([&] { return !h.notices.isEmpty(); }));
    EXPECT_EQ(h.notices, QStringList{"Не удалось найти компьютер: no-such-computer.invalid"});
    EXPECT_TRUE(h.core.connects.empty());
}

// Confirming an empty field gives an empty string, not std::nullopt, so the flow treats it as an
// entered PIN and connects a second time.
TEST(ConnectFlowTest, EmptyPinFromTheRealDialogStillMakesTheSecondAttempt) {
    FakeVelto core;
    RemoteSession session({.core = core});
    core.answers = {failed("pin_required", "требуется PIN для пейринга"),
                    failed(QStringLiteral("неверный PIN"))};
    QStringList notices;
    // Built without Harness, whose askPin answers without a dialog; here the real one opens.
    ConnectFlow flow(ConnectFlow::Deps{
        .session = session,
        .core = core,
        .deviceName = [] { return QStringLiteral("Laptop"); },
        .askPin = [](const PinPrompt& prompt) { return askPin(nullptr, prompt); },
        .askLegacyConsent = [](const QString& name) { return askLegacyConsent(nullptr, name); },
        .notify = [&](const QString& text) { notices.append(text); },
        .openPad = [](const VeltoAgent&) {},
    });
    bool answered = false;
    // Has to be set up before the tap, because askPin does not return until its dialog is closed.
    testing::whenModal([&](QDialog* dialog) {
        answered = true;
        testing::button(dialog, QStringLiteral("Сопрячь"))->click();
    });
    flow.tapAgent(studio());
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_TRUE(answered);
    // The count is the real proof of a second attempt; an empty PIN alone would look like the
    // first connect.
    ASSERT_EQ(core.connects.size(), 2u);
    EXPECT_EQ(core.connects[1].pin, "");
    EXPECT_EQ(notices, QStringList{"Не удалось подключиться: неверный PIN"});
}

} // namespace
} // namespace velto::app
