// The agent against a hand-driven controller that writes its own frames, good and bad.
#include "agent_harness.h"
#include "proto/framing.h"
#include "raw_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::AgentHarness;
using testing::frame_header;
using testing::RawPeer;

// Carries the fingerprint of the identity the peer connects with; the agent denies a Hello whose
// fingerprint is another one, as the first row below shows.
msg::Hello hello_of(const Identity& identity) {
    return {"raw", "controller", identity.fingerprint};
}

// The rows' lambdas capture nothing, which lets them convert to a plain function pointer; whatever
// a row needs comes in through the parameters.
struct RawCase {
    // Also becomes the test's name suffix, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* label;
    // Drives the conversation and checks the agent's answers up to the expected end.
    void (*drive)(RawPeer&, const Identity&);
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const RawCase& c, std::ostream* out) {
    *out << c.label;
}

class AgentRawPeerTest : public ::testing::TestWithParam<RawCase> {};

// Every row is refused or left unfinished: no event may reach the sink, and the agent goes on
// serving.
TEST_P(AgentRawPeerTest, ConnectionEndsWithNoInputAndTheServerKeepsServing) {
    AgentHarness agent;
    const Identity identity = testing::fresh_identity("raw");
    {
        RawPeer peer(agent, identity);
        GetParam().drive(peer, identity);
        // A row reads the answers it expects, so anything the agent sends beyond them turns up
        // here and fails the test.
        EXPECT_EQ(peer.read(), std::nullopt);
    }
    AgentHarness::Controller controller;
    // Pairing with the right PIN shows the server still serves. After the wrong pair row it also
    // shows that one failed attempt does not yet lock pairing.
    auto session = agent.connect(controller, AgentHarness::pin);
    ASSERT_TRUE(session) << session.error().message;
    agent.runtime.block_on(Session::close(std::move(session.value())));
    // Sinks of all sessions write to this one log, so an event from the raw peer would still be in
    // it now.
    EXPECT_TRUE(agent.events->snapshot().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    AgentRawPeerTest,
    ::testing::Values(
        RawCase{"hello_fp_mismatch",
                [](RawPeer& peer, const Identity&) {
                    // The connection uses `identity` while the Hello claims the fingerprint of a
                    // second, freshly made one.
                    peer.write(msg::Hello{"raw", "controller",
                                          testing::fresh_identity("other").fingerprint});
                    EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{"fp mismatch"}));
                }},
        RawCase{"input_before_hello",
                [](RawPeer& peer, const Identity&) {
                    peer.write(msg::Input{event::Move{1, 1}});
                }},
        RawCase{"input_instead_of_pair",
                [](RawPeer& peer, const Identity& identity) {
                    peer.write(hello_of(identity));
                    EXPECT_EQ(peer.read(), ControlMsg(msg::NeedPairing{}));
                    peer.write(msg::Input{event::Move{1, 1}});
                }},
        RawCase{"hello_wrong_pair_and_input_in_one_burst",
                [](RawPeer& peer, const Identity& identity) {
                    // All three messages go out before any answer is read, so the Input may
                    // already be waiting at the agent when pairing is refused; it must not be
                    // applied even then.
                    peer.write(hello_of(identity));
                    peer.write(msg::Pair{"raw", std::string(64, '0')});
                    peer.write(msg::Input{event::Move{1, 1}});
                    EXPECT_EQ(peer.read(), ControlMsg(msg::NeedPairing{}));
                    EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{"пейринг не прошёл (PIN/MITM)"}));
                }},
        RawCase{"garbage_frame",
                [](RawPeer& peer, const Identity&) {
                    // The header's 5 matches the five bytes of `{oops`, so the frame is complete
                    // and only its content is malformed.
                    peer.write_bytes(frame_header(5) + "{oops");
                }},
        RawCase{"frame_too_big",
                [](RawPeer& peer, const Identity&) {
                    // Only a header is sent, announcing one byte more than the limit. No body
                    // follows, so the length is all there is to refuse.
                    peer.write_bytes(frame_header(max_frame_body + 1));
                }},
        RawCase{"hello_of_16_kib",
                [](RawPeer& peer, const Identity& identity) {
                    // The name alone is 16384 bytes and the fingerprint is the right one, so size
                    // is what sets this Hello apart. The connection is to end without a Denied.
                    peer.write(msg::Hello{std::string(16 * 1024, 'n'), "controller",
                                          identity.fingerprint});
                }},
        RawCase{"pair_of_16_kib",
                [](RawPeer& peer, const Identity& identity) {
                    peer.write(hello_of(identity));
                    EXPECT_EQ(peer.read(), ControlMsg(msg::NeedPairing{}));
                    peer.write(msg::Pair{std::string(64, '0'), std::string(16 * 1024, 'n')});
                }}),
    [](const auto& info) { return std::string(info.param.label); });

// Pairs the controller through a session of its own, so a raw peer with its identity is
// trusted.
void pair_once(AgentHarness& agent, AgentHarness::Controller& controller) {
    auto paired = agent.connect(controller, AgentHarness::pin);
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper, not the
    // calling test.
    ASSERT_TRUE(paired) << paired.error().message;
    agent.runtime.block_on(Session::close(std::move(paired.value())));
}

TEST(AgentRawPeerTest, AuthorisedSessionAnswersPingsAndQueriesAndIgnoresStrayMessages) {
    AgentHarness agent;
    AgentHarness::Controller controller;
    pair_once(agent, controller);

    RawPeer peer(agent, controller.identity);
    // This Hello gives the name "raw" though the pairing was made as "ctl". Ready comes without
    // NeedPairing all the same, so trust does not hang on the name.
    peer.write(hello_of(controller.identity));
    EXPECT_EQ(peer.read(), ControlMsg(msg::Ready{"agent-pc", "linux"}));
    peer.write(msg::Ping{});
    EXPECT_EQ(peer.read(), ControlMsg(msg::Pong{}));
    peer.write(msg::UiQuery{"button", std::nullopt});
    EXPECT_EQ(peer.read(), ControlMsg(msg::UiTree{}));
    peer.write(msg::UiAction{"1", "press", std::nullopt});
    EXPECT_EQ(peer.read(), ControlMsg(msg::Ok{}));
    // Neither the second Hello nor the unasked Pong may be answered or end the session. The Ping
    // after them is a marker: answers arrive in order, so a reply to the Hello would be read
    // before the Pong.
    peer.write(hello_of(controller.identity));
    peer.write(msg::Pong{});
    peer.write(msg::Ping{});
    EXPECT_EQ(peer.read(), ControlMsg(msg::Pong{}));
}

struct PeerTextCase {
    const char* label;
    // Makes the agent log a line that quotes text of the peer's choosing.
    void (*drive)(AgentHarness&);
    // The line's start, and the peer's text as the log must show it.
    const char* line_start;
    // Searched for in the whole log, not just in the line that begins with `line_start`.
    const char* masked;
};

void PrintTo(const PeerTextCase& c, std::ostream* out) {
    *out << c.label;
}

class AgentLogsPeerTextMasked : public ::testing::TestWithParam<PeerTextCase> {};

TEST_P(AgentLogsPeerTextMasked, EscapesControlsAndBidiInsteadOfPrintingThem) {
    AgentHarness agent;
    GetParam().drive(agent);
    const std::string start = GetParam().line_start;
    // The agent logs from its own threads, so the line may come after `drive` has returned; the
    // text is taken only once it is there.
    ASSERT_TRUE(agent.log.wait_for([&](const std::string& line) {
        return line.starts_with(start);
    })) << agent.log.text();
    const std::string text = agent.log.text();
    EXPECT_THAT(text, ::testing::HasSubstr(GetParam().masked));
    // Escape, bell, U+009B and U+202E as UTF-8 bytes, and a newline followed by the forged prefix,
    // which would show up as a log line of its own.
    for (const std::string raw : {"\x1b", "\a", "\xC2\x9B", "\xE2\x80\xAE", "\n[agent] forged"}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << "raw " << ::testing::PrintToString(raw);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    AgentLogsPeerTextMasked,
    ::testing::Values(
        PeerTextCase{
            "unknown_message_kind_before_hello",
            [](AgentHarness& agent) {
                RawPeer peer(agent, testing::fresh_identity("raw"));
                const std::string body = R"({"m":"\u001b[2J\n[agent] forged\u009b\u202e"})";
                peer.write_bytes(frame_header(static_cast<std::uint32_t>(body.size())) + body);
                EXPECT_EQ(peer.read(), std::nullopt);
            },
            "[agent] соединение закрыто: ", "\\u{1b}[2J\\u{a}[agent] forged\\u{9b}\\u{202e}"},
        PeerTextCase{"controller_name_at_pairing",
                     [](AgentHarness& agent) {
                         AgentHarness::Controller controller;
                         auto session =
                             agent.connect(controller, AgentHarness::pin,
                                           "pad\x1b]0;x\a\n[agent] forged\xC2\x9B\xE2\x80\xAE");
                         ASSERT_TRUE(session) << session.error().message;
                         agent.runtime.block_on(Session::close(std::move(session.value())));
                     },
                     "[agent] новый доверенный контроллер: ",
                     "pad\\u{1b}]0;x\\u{7}\\u{a}[agent] forged\\u{9b}\\u{202e} ["}),
    [](const auto& info) { return std::string(info.param.label); });
TEST(AgentRawPeerTest, PeerThatNeverSendsHelloIsClosedByTheAgentAtTheDeadline) {
    AgentHarness agent([](AgentOptions& options) { options.authorise_within = 300ms; });
    RawPeer peer(agent, testing::fresh_identity("raw"));
    // Origin `peer` means the agent closed the connection, not this side. The 300 ms deadline
    // falls well before the harness's idle timeout of 5 s.
    const CloseReason end = peer.closed();
    EXPECT_EQ(end.origin, CloseReason::Origin::peer) << end.text();
}

TEST(AgentRawPeerTest, AnswerWrittenJustBeforeTheControllersFinishArrivesAndTheStreamEndsCleanly) {
    AgentHarness agent;
    AgentHarness::Controller controller;
    pair_once(agent, controller);

    RawPeer peer(agent, controller.identity);
    peer.write(hello_of(controller.identity));
    EXPECT_EQ(peer.read(), ControlMsg(msg::Ready{"agent-pc", "linux"}));
    peer.write(msg::Ping{});
    // Nothing is read between the Ping and the finish, so the agent may see the end of the stream
    // along with the Ping and must still deliver its answer.
    peer.finish();
    EXPECT_EQ(peer.read(), ControlMsg(msg::Pong{}));
    EXPECT_TRUE(peer.ended_cleanly());
}

struct AdmissionCase {
    const char* label;
    AdmissionLimits limits;
    // Whether one more connection, all places taken, gets in in place of the oldest.
    bool displaces;
};

void PrintTo(const AdmissionCase& c, std::ostream* out) {
    *out << c.label;
}

class AgentAdmissionTest : public ::testing::TestWithParam<AdmissionCase> {};

// Each row leaves room for four connections waiting at once: the cap in all, or twice the
// cap of one address (once as it is, once proven by a Retry).
TEST_P(AgentAdmissionTest, ConnectionsAwaitingAuthorisationAreCappedWhileTrustedOnesGetIn) {
    AgentHarness agent(
        [limits = GetParam().limits](AgentOptions& options) { options.admission = limits; });
    const Identity identity = testing::fresh_identity("raw");
    // Holding the peers keeps their connections open and their places taken. Declared after the
    // agent, they are destroyed before it stops.
    std::vector<std::unique_ptr<RawPeer>> waiting;
    // Two are let in as they are; the third has to answer a Retry first.
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawPeer>(agent, identity));
    }
    AgentHarness::Controller controller;
    // With three waiting, the controller takes the fourth and last place while it pairs and gives
    // it back once authorised.
    auto session = agent.connect(controller, AgentHarness::pin);
    ASSERT_TRUE(session) << session.error().message;
    // Authorised, the controller holds no place: one more may wait, then there is no room.
    waiting.push_back(std::make_unique<RawPeer>(agent, identity));
    if (GetParam().displaces) {
        // Proven by its Retry, the newcomer takes the oldest one's place.
        RawPeer newcomer(agent, identity, 1s);
        // The front element connected first, so it is the one to go, and the agent must be the
        // side that closes it.
        EXPECT_EQ(waiting.front()->closed().origin, CloseReason::Origin::peer);
    } else {
        // The constructor throws when no connection comes about within the second it is given.
        EXPECT_THROW(RawPeer(agent, identity, 1s), std::runtime_error);
    }
    agent.runtime.block_on(Session::close(std::move(session.value())));
}

// With {4, 8} the total of 4 fills first. With {16, 2} one address gets 2 + 2 = 4 places, and the
// peers share the loopback address, so they run out while the total is far from full.
INSTANTIATE_TEST_SUITE_P(Rows,
                         AgentAdmissionTest,
                         ::testing::Values(AdmissionCase{"in_all", {4, 8}, true},
                                           AdmissionCase{"per_address", {16, 2}, false}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto
