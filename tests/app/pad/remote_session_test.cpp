// The program's one session: noticing a loss, taking the session up again with back-off,
// giving up for good reasons, and closing exactly once whatever is under way.
#include "pad/remote_session.h"
#include "recording_velto.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace velto::app {
namespace {

using namespace std::chrono_literals;
using State = RemoteSession::State;

// Drives RemoteSession against the recording fake and checks its states, its reasons for giving up
// and how often it connects and disconnects. A test scripts the coming replies in
// core_.connectAnswers, opens the session, then sets core_.state to a negative value; the session
// notices at its next periodic check or through reportLost(). The fake hands answers back on the
// event loop, so nothing proceeds until settle() or a QTest wait runs it. Rounds that share a
// session must end in Idle, because open() is refused in other states.
QJsonObject failure(const char* code, const char* error) {
    return QJsonObject{{"code", code}, {"error", error}, {"ok", false}};
}

// Scripts begin with this one, since the opening connect takes the first answer and the retries
// take the rest.
const QJsonObject kOk{{"ok", true}};

class RemoteSessionTest : public ::testing::Test {
  protected:
    RemoteSessionTest() {
        // The reasons for giving up quote this name, so the expected texts below depend on it.
        agent_.name = QStringLiteral("Studio");
        agent_.addr = QStringLiteral("192.0.2.10:45400");
    }

    // A session opened with the agent, then lost the way the core reports it.
    void openThenLose() {
        ASSERT_TRUE(session_.open(agent_, QStringLiteral("Laptop"), QString(),
                                  [](std::optional<QJsonObject>) {}));
        ASSERT_TRUE(core_.settle());
        ASSERT_EQ(session_.state(), State::Open);
        // Set only once the session is open. The next check finds it and starts reconnecting,
        // unlike -4, which ends the session without a retry.
        core_.state = -3;
    }

    // Runs the event loop while it polls; the session's timers and the fake's answers need that to
    // make progress.
    bool reaches(State state, std::chrono::milliseconds limit = 5s) {
        return QTest::qWaitFor([&] { return session_.state() == state; }, int(limit.count()));
    }

    // Must stay declared before session_, which is built with it and has to be destroyed first.
    RecordingVelto core_;
    // The reconnect values are the whole window, the first pause and the longest pause. With
    // pauses of 30, 60 and 120 ms, attempts fall at about 0, 30, 90 and 210 ms, so the cases that
    // run out the 300 ms window can ask for at least 3.
    RemoteSession session_{
        {.core = core_, .reconnect = {300ms, 30ms, 120ms}, .checkInterval = 10ms}};
    VeltoAgent agent_;
};

TEST_F(RemoteSessionTest, ALossIsTakenUpAgainOrGivenUpForItsReason) {
    const struct {
        const char* label;
        // Answers to the reconnect attempts only; the opening connect is added in the loop.
        // std::nullopt is the reply when the worker has no core library.
        QList<std::optional<QJsonObject>> attempts;
        // Attempts made at least / the reason given up with (empty: resumed).
        int attemptsAtLeast;
        const char* reason;
    } cases[] = {
        {"resumes after a failed try", {failure("timeout", "no answer"), kOk}, 2, ""},
        {"revoked: at once, asks for the PIN",
         {failure("pin_required", "требуется PIN для пейринга")},
         1,
         "«Studio» больше не доверяет этому устройству: подключитесь заново с PIN"},
        {"another computer at that address: at once",
         {failure("agent_unverified", "проверка агента не прошла (MITM?)")},
         1,
         "Связь с «Studio» потеряна: компьютер не прошёл проверку подлинности — проверка агента "
         "не прошла (MITM?)"},
        {"no library in the worker",
         {std::nullopt},
         1,
         "Связь с «Studio» потеряна: библиотека ядра недоступна"},
        {"the window closes",
         QList<std::optional<QJsonObject>>(50, failure("timeout", "no answer")), 3,
         "Связь с «Studio» потеряна: компьютер не ответил вовремя — no answer"},
        {"the window closes on failures without a text",
         QList<std::optional<QJsonObject>>(50, QJsonObject{{"ok", false}}), 3,
         "Связь с «Studio» потеряна: компьютер не отвечает"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        core_.connects = 0;
        core_.disconnects = 0;
        // Reset before opening, or the check would find the previous round's -3 in the new
        // session.
        core_.state = 0;
        core_.connectAnswers = c.attempts;
        core_.connectAnswers.prepend(kOk);
        // Created before the loss, so a give-up that follows at once is still recorded.
        QSignalSpy gaveUp(&session_, &RemoteSession::gaveUp);
        openThenLose();
        const bool resumes = QString::fromUtf8(c.reason).isEmpty();
        if (resumes) {
            ASSERT_TRUE(reaches(State::Reconnecting));
            // The core must report a healthy session before the retry succeeds, or the resumed
            // session would be taken for lost again.
            core_.state = 0;
            // The opening connect, the failed try and the one that resumes.
            ASSERT_TRUE(QTest::qWaitFor([&] { return core_.connects == 3; }, 5000));
            ASSERT_TRUE(reaches(State::Open));
            EXPECT_EQ(core_.disconnects, 0);
            session_.close();
        } else {
            // wait() only sees signals emitted after it starts; the count covers one that came
            // earlier.
            ASSERT_TRUE(gaveUp.wait(5000) || gaveUp.count() == 1);
            EXPECT_EQ(gaveUp.takeFirst().at(0).toString(), QString::fromUtf8(c.reason));
        }
        ASSERT_TRUE(reaches(State::Idle));
        ASSERT_TRUE(core_.settle());
        // One is taken off for the opening connect.
        EXPECT_GE(core_.connects - 1, c.attemptsAtLeast);
        // The lost session is closed once: resumed and left, or given up.
        EXPECT_EQ(core_.disconnects, 1);
        // Compared with as many empty strings: the session is opened without a PIN and no retry
        // supplies one.
        EXPECT_EQ(core_.pins, QStringList(core_.pins.size(), QString()));
        core_.pins.clear();
    }
}

// "Отключить" at the agent is the person there deciding: the session is not taken up again,
// whether the check or a failed send finds it first.
TEST_F(RemoteSessionTest, ASessionEndedAtTheAgentIsNotTakenUpAgain) {
    for (const bool bySend : {false, true}) {
        SCOPED_TRACE(bySend ? "a send finds it" : "the check finds it");
        // With an hour between checks the periodic check cannot run during the test, leaving
        // reportLost() as the only way to notice. The fixture's own session_ stays idle and does
        // not touch the shared counters.
        RemoteSession session({.core = core_, .checkInterval = bySend ? 1h : 10ms});
        core_.connects = 0;
        core_.disconnects = 0;
        core_.state = 0;
        session.open(agent_, QString(), QString(), [](std::optional<QJsonObject>) {});
        ASSERT_TRUE(core_.settle());
        QSignalSpy gaveUp(&session, &RemoteSession::gaveUp);
        core_.state = -4;
        if (bySend) {
            session.reportLost();
        }
        ASSERT_TRUE(gaveUp.count() == 1 || gaveUp.wait(5000));
        EXPECT_EQ(gaveUp.takeFirst().at(0).toString(),
                  "Управление завершено на компьютере «Studio»");
        ASSERT_TRUE(core_.settle());
        EXPECT_EQ(session.state(), State::Idle);
        // Only the opening connect, so no retry was made, yet the ended session is still closed
        // once.
        EXPECT_EQ(core_.connects, 1);
        EXPECT_EQ(core_.disconnects, 1);
    }
}

// The pause between attempts doubles up to its longest; the first attempt is at once.
TEST_F(RemoteSessionTest, AttemptsBackOff) {
    // The window is far longer than the 40 + 80 + 160 + 160 = 440 ms of pauses, so it cannot end
    // the attempts before the fifth.
    RemoteSession session({.core = core_, .reconnect = {3s, 40ms, 160ms}, .checkInterval = 10ms});
    std::vector<qint64> at;
    QElapsedTimer clock;
    core_.connectAnswers = {kOk};
    // The fake lets connects succeed once the script is empty, so each of the five attempts needs
    // its own failure.
    for (int i = 0; i < 5; ++i) {
        core_.connectAnswers.append(failure("timeout", "no answer"));
    }
    session.open(agent_, QString(), QString(), [](std::optional<QJsonObject>) {});
    ASSERT_TRUE(core_.settle());
    const int opened = core_.connects;
    core_.state = -3;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A loop, because more than one connect may have happened since the last poll; each
            // gets an entry.
            while (static_cast<int>(at.size()) < core_.connects - opened) {
                at.push_back(clock.elapsed());
            }
            return core_.connects - opened >= 5;
        },
        5000));
    session.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.state() == State::Idle; }, 5000));
    // Pauses of at least 40, 80, 160 and 160 ms (timers may fire a little early).
    const qint64 least[] = {36, 72, 144, 144};
    // Five attempts enclose four pauses. The fourth is held at 160 ms instead of doubling to 320,
    // and each bound is nine tenths of its pause, as 144 is of 160.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_GE(at[i + 1] - at[i], least[i]) << "pause " << i;
    }
}

TEST_F(RemoteSessionTest, ClosingWhileAnAttemptRunsClosesOnceWhenItAnswers) {
    for (const bool attemptSucceeds : {true, false}) {
        SCOPED_TRACE(attemptSucceeds ? "attempt opens" : "attempt fails");
        core_.disconnects = 0;
        core_.state = 0;
        core_.connectAnswers = {kOk, attemptSucceeds ? std::optional(kOk)
                                                     : std::optional(failure("timeout", ""))};
        openThenLose();
        ASSERT_TRUE(reaches(State::Reconnecting));
        // The attempt's answer is still on its way.
        ASSERT_GT(core_.pending(), 0);
        // The attempt cannot be called back, so close() only moves to Closing; the disconnect
        // waits for the answer, whether that turns out to be a success or a failure.
        session_.close();
        EXPECT_EQ(session_.state(), State::Closing);
        EXPECT_EQ(core_.disconnects, 0);
        bool idleRan = false;
        session_.whenIdle([&] { idleRan = true; });
        ASSERT_TRUE(core_.settle());
        EXPECT_EQ(session_.state(), State::Idle);
        EXPECT_EQ(core_.disconnects, 1);
        EXPECT_TRUE(idleRan);
    }
}

TEST_F(RemoteSessionTest, ClosingBetweenAttemptsStopsThem) {
    core_.connectAnswers = {kOk, failure("timeout", "no answer")};
    openThenLose();
    // Two connects with no answer pending means the retry has failed and the session is in the
    // pause before the next one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return core_.connects == 2 && core_.pending() == 0; }, 5000));
    session_.close();
    ASSERT_TRUE(core_.settle());
    // Outlasts the 30 ms pause, so a retry timer left running would show up as a third connect.
    QTest::qWait(100);
    EXPECT_EQ(core_.connects, 2);
    EXPECT_EQ(core_.disconnects, 1);
    EXPECT_EQ(session_.state(), State::Idle);
}

TEST_F(RemoteSessionTest, AnOpenSessionClosesOnceAndOnlyFromIdleOpensAgain) {
    ASSERT_TRUE(session_.open(agent_, QString(), QString(), [](std::optional<QJsonObject>) {}));
    // Refused while the first open is still waiting for its answer; the single connect counted
    // below confirms that nothing was started.
    EXPECT_FALSE(session_.open(agent_, QString(), QString(), [](std::optional<QJsonObject>) {}));
    ASSERT_TRUE(core_.settle());
    session_.close();
    // A second close and a late report of a loss, both arriving while the session is closing, must
    // not add another disconnect.
    session_.close();
    session_.reportLost();
    ASSERT_TRUE(core_.settle());
    EXPECT_EQ(core_.connects, 1);
    EXPECT_EQ(core_.disconnects, 1);
    EXPECT_EQ(session_.state(), State::Idle);
    // A failed open leaves nothing to close.
    core_.connectAnswers = {failure("refused", "занят")};
    std::optional<QJsonObject> answer;
    session_.open(agent_, QString(), QString(), [&](std::optional<QJsonObject> a) { answer = a; });
    ASSERT_TRUE(core_.settle());
    EXPECT_EQ(answer->value("code").toString(), "refused");
    EXPECT_EQ(session_.state(), State::Idle);
    // Still the one from the first session, since a refused connect never opened anything.
    EXPECT_EQ(core_.disconnects, 1);
}

} // namespace
} // namespace velto::app
