// Controller and agent against each other over QUIC on loopback, each with its own identity
// and trust file.
#include "agent_harness.h"
#include "common/file_io.h"
#include "secure/peer_state.h"
#include "trust/trust_store.h"

#include <gtest/gtest.h>

#include <thread>

namespace velto {
namespace {

using testing::AgentHarness;

// Gives success a text of its own, so that a comparison with an expected error also prints
// something useful when the attempt unexpectedly succeeds.
std::string error_of(const Result<Session>& result) {
    return result ? std::string("connected") : result.error().message;
}

// The ASSERT returns before value() is touched on a failed connect. On success the session is
// moved away and the Result is spent.
void close(AgentHarness& agent, Result<Session>& session) {
    ASSERT_TRUE(session) << session.error().message;
    agent.runtime.block_on(Session::close(std::move(session.value())));
}

TEST(SessionFlowTest, PinPairsOnceAndBothSidesRememberEachOther) {
    AgentHarness agent;
    AgentHarness::Controller controller;

    // The same call succeeds at the end of the test, so the difference can only come from the
    // trust stored in between.
    EXPECT_EQ(error_of(agent.connect(controller, std::nullopt)), "требуется PIN для пейринга");

    // A name outside ASCII has to survive both the protocol and the trust file unchanged.
    auto paired = agent.connect(controller, AgentHarness::pin, "телефон");
    ASSERT_TRUE(paired) << paired.error().message;
    EXPECT_EQ(paired.value().server_fp(), agent.identity.fingerprint);
    EXPECT_EQ(paired.value().server_name(), "agent-pc");
    close(agent, paired);

    // Loaded from disk and not asked of the running agent, so what is checked is the record a
    // restart would find.
    const auto on_agent = TrustStore::load(agent.agent_dir.path()).value();
    ASSERT_EQ(on_agent.peers.size(), 1u);
    const PeerRecord& controller_record = on_agent.peers.begin()->second;
    EXPECT_EQ(controller_record.fingerprint, controller.identity.fingerprint);
    EXPECT_EQ(controller_record.name, "телефон");
    EXPECT_EQ(controller_record.role, "controller");

    const auto on_controller = TrustStore::load(controller.dir.path()).value();
    ASSERT_EQ(on_controller.peers.size(), 1u);
    const PeerRecord& agent_record = on_controller.peers.begin()->second;
    EXPECT_EQ(agent_record.fingerprint, agent.identity.fingerprint);
    EXPECT_EQ(agent_record.name, "agent-pc");
    EXPECT_EQ(agent_record.role, "agent");
    // The controller's record also holds the address it dialled, with the port the harness is
    // listening on.
    EXPECT_EQ(agent_record.last_addr, "127.0.0.1:" + std::to_string(agent.port()));

    auto again = agent.connect(controller, std::nullopt);
    EXPECT_TRUE(again) << error_of(again);
    close(agent, again);
}

struct RefusalCase {
    const char* label;
    // What happens between a successful pairing and the attempt.
    void (*after_pairing)(AgentHarness&, AgentHarness::Controller&);
    // Without a value the attempt offers no PIN and depends on the trust left over from the
    // pairing.
    std::optional<std::string> pin;
    const char* expected;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.label;
}

class SessionRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SessionRefusalTest, AttemptFailsWithItsText) {
    AgentHarness agent;
    AgentHarness::Controller controller;
    // A null hook skips the pairing as well. The wrong PIN row needs that, because a trusted
    // controller would connect without its PIN being tried.
    if (GetParam().after_pairing != nullptr) {
        auto paired = agent.connect(controller, AgentHarness::pin);
        close(agent, paired);
        GetParam().after_pairing(agent, controller);
    }
    // Taken after the hook, so a revocation belongs to the starting point and only changes made by
    // the refused attempt itself count as a difference.
    const auto stores_before = std::pair(TrustStore::load(agent.agent_dir.path()).value(),
                                         TrustStore::load(controller.dir.path()).value());

    EXPECT_EQ(error_of(agent.connect(controller, GetParam().pin)), GetParam().expected);

    EXPECT_EQ(TrustStore::load(agent.agent_dir.path()).value(), stores_before.first);
    EXPECT_EQ(TrustStore::load(controller.dir.path()).value(), stores_before.second);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    SessionRefusalTest,
    ::testing::Values(RefusalCase{"wrong_pin", nullptr, "000000", "пейринг не прошёл (PIN/MITM)"},
                      RefusalCase{"agent_revoked_by_controller",
                                  [](AgentHarness& agent, AgentHarness::Controller& controller) {
                                      // Only the controller forgets. The agent still knows it and
                                      // does not ask for pairing, so the refusal comes from the
                                      // controller's own check of the agent.
                                      auto store = TrustStore::load(controller.dir.path()).value();
                                      ASSERT_TRUE(store.remove(agent.identity.fingerprint,
                                                               controller.dir.path()));
                                  },
                                  std::nullopt, "проверка агента не прошла (MITM?)"},
                      RefusalCase{"controller_revoked_by_agent",
                                  [](AgentHarness& agent, AgentHarness::Controller& controller) {
                                      // The reverse case: the record is removed on disk while the
                                      // agent is running, so the agent must go by the file at the
                                      // next connection and treat the controller as a stranger.
                                      auto store = TrustStore::load(agent.agent_dir.path()).value();
                                      ASSERT_TRUE(store.remove(controller.identity.fingerprint,
                                                               agent.agent_dir.path()));
                                  },
                                  std::nullopt, "требуется PIN для пейринга"}),
    [](const auto& info) { return std::string(info.param.label); });

// Which side's trust file is damaged before a pairing.
struct DamagedSideCase {
    const char* label;
    // Selects which of the two directories gets the damaged file; the other side starts without
    // records.
    bool agent_side;
};

void PrintTo(const DamagedSideCase& c, std::ostream* out) {
    *out << c.label;
}

class DamagedTrustFileTest : public ::testing::TestWithParam<DamagedSideCase> {};

// The records may only be unreadable for the moment: the pairing fails rather than saving a
// store that holds nothing but the new peer over them.
TEST_P(DamagedTrustFileTest, PairingFailsAndTheFileIsKept) {
    AgentHarness agent;
    AgentHarness::Controller controller;
    const auto dir = GetParam().agent_side ? agent.agent_dir.path() : controller.dir.path();
    // Breaks off in the middle of a record, so it begins like a real store but cannot be parsed.
    const std::string damaged = R"({"peers":{"ab":{"fingerprint":"ab","name":)";
    ASSERT_TRUE(write_file(dir / trust_file_name, damaged).ok());

    // The PIN is right, so the damaged file is the only thing that can make this pairing fail.
    const auto attempt = agent.connect(controller, AgentHarness::pin);

    EXPECT_FALSE(attempt.ok());
    // Compared byte for byte, since even a partial rewrite would lose records that might have been
    // recovered.
    EXPECT_EQ(read_file(dir / trust_file_name).value(), damaged);
}

INSTANTIATE_TEST_SUITE_P(Rows,
                         DamagedTrustFileTest,
                         ::testing::Values(DamagedSideCase{"agent", true},
                                           DamagedSideCase{"controller", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SessionFlowTest, EventsReachTheSinkInOrderIncludingThoseQueuedAtClose) {
    AgentHarness agent;
    AgentHarness::Controller controller;
    auto session = agent.connect(controller, AgentHarness::pin);
    ASSERT_TRUE(session) << session.error().message;
    constexpr int count = 500;
    std::vector<InputEvent> sent;
    for (int i = 0; i < count; ++i) {
        // Even numbers become moves and odd ones texts, each carrying its index: 0 gives Move{0,
        // -0.5} and 1 gives "ввод 1". Two events that swapped places, or one that was lost,
        // therefore make the vectors differ.
        sent.push_back(i % 2 == 0 ? InputEvent(event::Move{double(i), -0.5})
                                  : InputEvent(event::Text{"ввод " + std::to_string(i)}));
        // Waiting for each send before starting the next fixes the order that the sink is compared
        // with.
        ASSERT_TRUE(agent.runtime.block_on(session.value().input(sent.back())));
    }
    ASSERT_TRUE(agent.runtime.block_on(session.value().ping()));
    // Closes without first waiting for the sink, so events still queued at the agent have to be
    // delivered after the session has ended.
    close(agent, session);
    EXPECT_EQ(agent.events->wait_for(count), sent);
}

TEST(SessionFlowTest, ConnectedPeerIsTheLatestControllerStillConnected) {
    AgentHarness agent;
    AgentHarness::Controller first_controller, second_controller;
    auto first = agent.connect(first_controller, AgentHarness::pin, "первый");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(agent.peer_once("первый"), "первый");
    auto second = agent.connect(second_controller, AgentHarness::pin, "второй");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(agent.peer_once("второй"), "второй");
    // The name is whatever a controller calls itself, so the fingerprint confirms which identity
    // is meant.
    EXPECT_EQ(agent.peers->latest()->fingerprint, second_controller.identity.fingerprint);

    close(agent, second);
    // The first controller never left, so closing the later session must bring it back as the
    // connected peer and not leave the place empty.
    EXPECT_EQ(agent.peer_once("первый"), "первый");
    // Shows that the first session still works and is not merely still listed.
    EXPECT_TRUE(agent.runtime.block_on(first.value().ping()));
    close(agent, first);
    EXPECT_EQ(agent.peer_once(std::nullopt), std::nullopt);
}

TEST(SessionFlowTest, StoppingTheServerEndsSessionsAndFreesThePort) {
    AgentHarness agent;
    AgentHarness::Controller controller;
    auto session = agent.connect(controller, AgentHarness::pin);
    ASSERT_TRUE(session) << session.error().message;
    // Remembered before the stop, so the restart can ask for the very same port.
    const auto port = agent.port();

    agent.stop();
    EXPECT_EQ(agent.peer_once(std::nullopt), std::nullopt);
    // The controller still holds its session object, but with the server gone a ping has to report
    // failure.
    EXPECT_FALSE(agent.runtime.block_on(session.value().ping()));

    // Binding again succeeds only if the stopped server has let go of the port.
    agent.start(port);
    EXPECT_EQ(agent.port(), port);
    // No PIN is given, so the restarted agent must have found the controller in its trust file.
    auto again = agent.connect(controller, std::nullopt);
    EXPECT_TRUE(again) << error_of(again);
    close(agent, again);
}

TEST(SessionFlowTest, SixthPairingWithinTheLockoutIsRefusedEvenWithTheRightPin) {
    AgentHarness agent(std::chrono::milliseconds(1500));
    AgentHarness::Controller controller;
    // All five still get the wrong PIN text; the lockout shows from the sixth attempt on.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(error_of(agent.connect(controller, "111111")), "пейринг не прошёл (PIN/MITM)");
    }
    // The configured lockout, rounded up to whole seconds.
    EXPECT_EQ(error_of(agent.connect(controller, AgentHarness::pin)),
              "слишком много неверных PIN — подождите 2 с");
    // Counted from after the fifth failure, 1600 ms outlasts the 1500 ms lockout by 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    auto paired = agent.connect(controller, AgentHarness::pin);
    EXPECT_TRUE(paired) << error_of(paired);
    close(agent, paired);
}

TEST(SessionFlowTest, LockoutRefusalNamesTheConfiguredLockout) {
    // Already a whole number of seconds, so no rounding is involved. Together with the 2 s in the
    // test above, it shows that the text follows the setting.
    AgentHarness agent(std::chrono::seconds(5));
    AgentHarness::Controller controller;
    for (int i = 0; i < 5; ++i) {
        (void)agent.connect(controller, "111111");
    }
    EXPECT_EQ(error_of(agent.connect(controller, AgentHarness::pin)),
              "слишком много неверных PIN — подождите 5 с");
}

TEST(SessionFlowTest, CorrectPinResetsTheFailureCount) {
    AgentHarness agent;
    AgentHarness::Controller first_controller, second_controller;
    // Four failures are one short of the lockout, so the right PIN is still admitted afterwards.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(error_of(agent.connect(first_controller, "111111")),
                  "пейринг не прошёл (PIN/MITM)");
    }
    auto paired = agent.connect(first_controller, AgentHarness::pin);
    close(agent, paired);
    // The first controller is trusted by now, so a stranger has to make the wrong attempts. If the
    // count had carried on from four, the first failure here would be the fifth and lock, and the
    // second would get the lockout text.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(error_of(agent.connect(second_controller, "111111")),
                  "пейринг не прошёл (PIN/MITM)");
    }
    auto second = agent.connect(second_controller, AgentHarness::pin);
    EXPECT_TRUE(second) << error_of(second);
    close(agent, second);
}

} // namespace
} // namespace velto
