// Pairing by protocol: the PIN exchange between both roles over "velto/2", a hand-driven
// controller feeding the agent bad shares and tags, the older proofs only with peers that
// speak nothing else, and the PIN that changes.
#include "agent_harness.h"
#include "raw_peer.h"
#include "secure/pairing_limiter.h"
#include "trust/trust_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::AgentHarness;
using testing::RawPeer;

// Both texts are compared whole. The agent sends them in Denied, and a controller that fails to
// pair reports the same wording as its error.
constexpr const char* wrong_pin_reason = "пейринг не прошёл (PIN/MITM)";
constexpr const char* aborted_reason = "пейринг прерван: неверные данные обмена";

// Folds success into the word "connected", so that one string comparison covers rows that pair and
// rows that fail.
std::string error_of(const Result<Session>& result) {
    return result ? std::string("connected") : result.error().message;
}

// Moves the session out, so the Result must not be used afterwards. A failed ASSERT returns from
// this helper only, and the calling test carries on.
void close(AgentHarness& agent, Result<Session>& session) {
    ASSERT_TRUE(session) << session.error().message;
    agent.runtime.block_on(Session::close(std::move(session.value())));
}

// Greets the agent as a stranger over "velto/2" and sends the share.
void start_pairing(RawPeer& peer, const Identity& identity, const std::string& share) {
    // NeedPairing is the answer only while the agent does not trust this fingerprint, so the
    // identity must not have paired before.
    peer.write(msg::Hello{"raw", "controller", identity.fingerprint});
    EXPECT_EQ(peer.read(), ControlMsg(msg::NeedPairing{}));
    peer.write(msg::PairStart{"raw", share});
}

// The agent's reply to a share of `exchange`, taken into it.
msg::PairReply reply_to(RawPeer& peer, const Identity& identity, PinExchange& exchange) {
    start_pairing(peer, identity, exchange.share_hex());
    auto reply = peer.read();
    EXPECT_TRUE(reply && std::holds_alternative<msg::PairReply>(*reply));
    // EXPECT_TRUE records a failure but does not stop, and std::get would throw on another
    // message. The second check returns an empty reply instead, so the row fails without an
    // exception.
    if (!reply || !std::holds_alternative<msg::PairReply>(*reply)) {
        return {};
    }
    auto agent = std::get<msg::PairReply>(*reply);
    // The agent's share has to go in before the callers compare or send tags, because the tags
    // depend on the shares of both sides.
    EXPECT_TRUE(exchange.receive(agent.share));
    return agent;
}

// A plain function pointer is enough for `drive`, since the lambdas in the table capture nothing
// and get the peer and its identity as arguments.
struct ExchangeCase {
    const char* label;
    // Drives the pairing over "velto/2" and checks the agent's answers up to the end.
    void (*drive)(RawPeer&, const Identity&);
};

void PrintTo(const ExchangeCase& c, std::ostream* out) {
    *out << c.label;
}

class AgentExchangeRawTest : public ::testing::TestWithParam<ExchangeCase> {};

// Every row fails: nothing reaches the sink, nobody is trusted, and the agent goes on serving.
TEST_P(AgentExchangeRawTest, PairingFailsAndTheServerKeepsServing) {
    AgentHarness agent;
    const Identity identity = testing::fresh_identity("raw");
    {
        // The inner scope closes the raw connection before the trust file is read and before the
        // next controller connects.
        RawPeer peer(agent, identity, 30s, velto_alpn_v2);
        GetParam().drive(peer, identity);
        // After the row's own exchange the stream must be over. Rows that expect a Denied have
        // read it already, so any further message fails here.
        EXPECT_EQ(peer.read(), std::nullopt);
    }
    EXPECT_FALSE(TrustStore::load(agent.agent_dir.path()).value().is_trusted(identity.fingerprint));
    // A full pairing with the right PIN by a fresh controller shows that the broken exchange did
    // not stop the server or use up its willingness to pair.
    AgentHarness::Controller controller;
    auto session = agent.connect(controller, AgentHarness::pin);
    close(agent, session);
    EXPECT_TRUE(agent.events->snapshot().empty());
}

// A share that is a valid point but not made from anything the agent knows.
std::string valid_share() {
    // The PIN, both fingerprints and the session identifier are made up. That does not matter to
    // the rows that use it, because they spoil the encoding and expect a refusal before any tag is
    // compared.
    return PinExchange::start(cpace::Role::initiator, "1", "c", "a", "s").value().share_hex();
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    AgentExchangeRawTest,
    ::testing::Values(
        ExchangeCase{"share_truncated",
                     [](RawPeer& peer, const Identity& identity) {
                         // 62 digits still make 31 whole bytes, so it is the length and not broken
                         // hex that gives this share away.
                         start_pairing(peer, identity, valid_share().substr(0, 62));
                         EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{aborted_reason}));
                     }},
        ExchangeCase{"share_in_upper_case",
                     [](RawPeer& peer, const Identity& identity) {
                         std::string share = valid_share();
                         for (char& digit : share) {
                             // Upper case stands for the same bytes, so a lenient hex decoder
                             // would take this share; the row demands that the agent accept one
                             // spelling only.
                             digit = static_cast<char>(std::toupper(digit));
                         }
                         start_pairing(peer, identity, share);
                         EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{aborted_reason}));
                     }},
        ExchangeCase{"share_is_the_identity",
                     [](RawPeer& peer, const Identity& identity) {
                         start_pairing(peer, identity, std::string(64, '0'));
                         EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{aborted_reason}));
                     }},
        ExchangeCase{"share_is_no_point",
                     [](RawPeer& peer, const Identity& identity) {
                         // As long as a good share and in lower case, so the refusal cannot come
                         // from the checks that the truncated and upper-case rows exercise.
                         start_pairing(
                             peer, identity,
                             "2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c");
                         EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{aborted_reason}));
                     }},
        ExchangeCase{"older_proof_over_the_newer_protocol",
                     [](RawPeer& peer, const Identity& identity) {
                         peer.write(msg::Hello{"raw", "controller", identity.fingerprint});
                         EXPECT_EQ(peer.read(), ControlMsg(msg::NeedPairing{}));
                         // No Denied is read in this row. The read in the test body comes next and
                         // must find the end, so the agent drops an older proof on this protocol
                         // without giving a reason.
                         peer.write(msg::Pair{"raw", std::string(64, '0')});
                     }},
        ExchangeCase{"wrong_pin_confirmed_anyway",
                     [](RawPeer& peer, const Identity& identity) {
                         PinExchange exchange = peer.exchange(identity, "000000");
                         const msg::PairReply reply = reply_to(peer, identity, exchange);
                         // The agent's tag arrives together with its share, so a controller with
                         // the wrong PIN can already tell that the keys differ. This one confirms
                         // regardless, which puts the agent's own check to the test.
                         EXPECT_FALSE(exchange.tag_matches(reply.tag));
                         peer.write(msg::PairConfirm{exchange.tag_hex()});
                         EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{wrong_pin_reason}));
                     }},
        ExchangeCase{"right_pin_then_the_agents_own_tag_sent_back",
                     [](RawPeer& peer, const Identity& identity) {
                         PinExchange exchange = peer.exchange(identity, AgentHarness::pin);
                         const msg::PairReply reply = reply_to(peer, identity, exchange);
                         EXPECT_TRUE(exchange.tag_matches(reply.tag));
                         // The tag was just found valid for this very key, yet it is the agent's.
                         // Refusing it shows that each side's tag is distinct and that an echo
                         // proves no knowledge of the PIN.
                         peer.write(msg::PairConfirm{reply.tag});
                         EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{wrong_pin_reason}));
                     }},
        ExchangeCase{"right_pin_then_a_truncated_tag",
                     [](RawPeer& peer, const Identity& identity) {
                         PinExchange exchange = peer.exchange(identity, AgentHarness::pin);
                         reply_to(peer, identity, exchange);
                         // The digits that remain are all correct, so a comparison that stopped at
                         // the shorter length would wrongly accept them.
                         peer.write(msg::PairConfirm{exchange.tag_hex().substr(0, 126)});
                         EXPECT_EQ(peer.read(), ControlMsg(msg::Denied{wrong_pin_reason}));
                     }}),
    [](const auto& info) { return std::string(info.param.label); });

// Two connections of one controller: a share replayed from the first, and the first's
// confirmation, are worth nothing on the second, whose session identifier differs; the first
// still pairs with its own.
TEST(AgentExchangeRawTest, ShareAndTagFromAnotherConnectionAreRefused) {
    AgentHarness agent;
    const Identity identity = testing::fresh_identity("raw");
    RawPeer first(agent, identity, 30s, velto_alpn_v2);
    RawPeer second(agent, identity, 30s, velto_alpn_v2);
    // With equal identifiers the refusals below would prove nothing about binding to the
    // connection, so the test stops here.
    ASSERT_NE(first.session_id(), second.session_id());

    PinExchange exchange = first.exchange(identity, AgentHarness::pin);
    const msg::PairReply reply = reply_to(first, identity, exchange);
    ASSERT_TRUE(exchange.tag_matches(reply.tag));
    const std::string confirmation = exchange.tag_hex();

    // The agent cannot tell a replayed share from a new one, so it answers normally; the mismatch
    // only comes out in the tags.
    start_pairing(second, identity, exchange.share_hex());
    auto replayed = second.read();
    ASSERT_TRUE(replayed && std::holds_alternative<msg::PairReply>(*replayed));
    // The agent's answer on the second connection does not confirm the first's key either.
    EXPECT_FALSE(exchange.tag_matches(std::get<msg::PairReply>(*replayed).tag));
    second.write(msg::PairConfirm{confirmation});
    EXPECT_EQ(second.read(), ControlMsg(msg::Denied{wrong_pin_reason}));

    // Sent last on purpose: the refusal on the second connection must not have disturbed the
    // exchange still open on the first.
    first.write(msg::PairConfirm{confirmation});
    EXPECT_EQ(first.read(), ControlMsg(msg::Ready{"agent-pc", "linux"}));
    EXPECT_TRUE(TrustStore::load(agent.agent_dir.path()).value().is_trusted(identity.fingerprint));
}

struct ProtocolCase {
    const char* label;
    std::vector<std::string> agent;
    std::vector<std::string> controller;
    // Goes into ConnectOptions::legacy_pairing, the controller's agreement to use the older proof.
    bool consent;
    // "connected" or the failure.
    const char* expected;
    // What AgentFacts must report. It follows the protocol agreed on and not the consent, so it is
    // true even in the row that is refused for lack of consent.
    bool legacy;
};

void PrintTo(const ProtocolCase& c, std::ostream* out) {
    *out << c.label;
}

class PairingByProtocolTest : public ::testing::TestWithParam<ProtocolCase> {};

// Listed in order of preference, newest first. A connection can fall back to the older protocol
// only when one side offers nothing else.
const std::vector<std::string> both = {velto_alpn_v2, velto_alpn_v1};
const std::vector<std::string> older = {velto_alpn_v1};

TEST_P(PairingByProtocolTest, PairsOrRefusesAsTheProtocolsAndConsentAllow) {
    const auto& c = GetParam();
    AgentHarness agent([&](AgentOptions& options) { options.tls.alpn = c.agent; });
    AgentHarness::Controller controller;
    AgentFacts facts;
    auto attempt = agent.connect(controller, AgentHarness::pin, "ctl", [&](ConnectOptions& o) {
        o.tls.alpn = c.controller;
        o.legacy_pairing = c.consent;
        o.facts = &facts;
    });
    EXPECT_EQ(error_of(attempt), c.expected);
    // The facts are checked before looking at the outcome, because a refused attempt has to fill
    // them in too: the caller needs them to ask for consent.
    EXPECT_EQ(facts.fingerprint, agent.identity.fingerprint);
    EXPECT_EQ(facts.legacy, c.legacy);
    if (!attempt) {
        // The controller left before sending anything derived from the PIN.
        EXPECT_TRUE(agent.log.wait_for([](const std::string& line) {
            return line == "[agent] соединение закрыто: нет Pair";
        })) << agent.log.text();
        EXPECT_TRUE(TrustStore::load(agent.agent_dir.path()).value().peers.empty());
        return;
    }
    close(agent, attempt);
    // Trusted from now on: no PIN, and no consent needed, whatever the protocol.
    auto again = agent.connect(controller, std::nullopt, "ctl",
                               [&](ConnectOptions& o) { o.tls.alpn = c.controller; });
    close(agent, again);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    PairingByProtocolTest,
    ::testing::Values(
        ProtocolCase{"both_new", both, both, false, "connected", false},
        ProtocolCase{"older_controller_with_our_agent", both, older, true, "connected", true},
        ProtocolCase{"older_agent_without_consent", older, both, false,
                     "этот компьютер поддерживает только старый, менее надёжный пейринг — нужно "
                     "согласие",
                     true},
        ProtocolCase{"older_agent_with_consent", older, both, true, "connected", true}),
    [](const auto& info) { return std::string(info.param.label); });

// Waits until `pin` has changed `changes` times, or 5 s.
PairingPin::State changed(const PairingPin& pin, std::uint64_t changes) {
    // 250 rounds of 20 ms make the 5 s. On a timeout the current state is returned all the same,
    // so the caller's comparison fails with the actual PIN instead of hanging. The tests poll
    // because they do not assume that the new PIN is in place when connect() returns.
    for (int i = 0; i < 250 && pin.state().changes < changes; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    return pin.state();
}

TEST(AgentPinTest, DrawnPinChangesAfterAPairingAndAfterALockout) {
    // Numbers the draws: the first gives 222222 and the second 222223, so the PIN itself tells how
    // often it was drawn. It is atomic, so the draw may run on another thread, and it is declared
    // before the agent, so it outlives the callback's user.
    std::atomic<int> draws = 0;
    auto pin = std::make_shared<PairingPin>(
        "111111", false, [&]() -> Result<std::string> { return std::to_string(222222 + draws++); });
    AgentHarness agent([&](AgentOptions& options) { options.pin = pin; });
    AgentHarness::Controller first;
    auto paired = agent.connect(first, "111111");
    close(agent, paired);
    auto after_pairing = changed(*pin, 1);
    EXPECT_EQ(after_pairing.pin, "222222");
    EXPECT_EQ(after_pairing.last_change, PairingPin::Change::paired);

    // The PIN seen before is of no use any more; five wrong ones in a row draw another.
    AgentHarness::Controller second;
    // "111111" was right until the pairing and is now a wrong PIN. The second controller is a
    // stranger, so each try has to pair, and the fifth failure sets off the lockout and with it
    // the second draw.
    for (int i = 0; i < PairingLimiter::max_failures; ++i) {
        EXPECT_EQ(error_of(agent.connect(second, "111111")), wrong_pin_reason);
    }
    auto after_lockout = changed(*pin, 2);
    EXPECT_EQ(after_lockout.pin, "222223");
    EXPECT_EQ(after_lockout.last_change, PairingPin::Change::locked_out);
}

TEST(AgentPinTest, PinGivenByTheCallerStaysAfterPairing) {
    // With true as the flag the PIN counts as the caller's. The callback would hand out "999999",
    // so an unwanted draw would show up in the state.
    auto pin = std::make_shared<PairingPin>(
        "111111", true, [] { return Result<std::string>(std::string("999999")); });
    AgentHarness agent([&](AgentOptions& options) { options.pin = pin; });
    for (int i = 0; i < 2; ++i) {
        // A new controller each round, since one that had paired would be trusted and connect
        // without testing the PIN again.
        AgentHarness::Controller controller;
        auto paired = agent.connect(controller, "111111");
        close(agent, paired);
    }
    EXPECT_EQ(pin->state().pin, "111111");
    EXPECT_EQ(pin->state().changes, 0u);
}

} // namespace
} // namespace velto
