/*
 * Runs the discovery client in network namespaces and checks the list of devices it returns. First
 * it looks for real responders, over loopback and over two links at once. Then scripted agents
 * take the responder's place, each answering its first probe with a chosen datagram after a chosen
 * delay, which makes duplicates, late replies and garbage repeatable. An agent has to be bound to
 * the port before the client sends its probe, so each test waits for that first.
 */
#include "discovery/prober.h"
#include "support/discovery_agents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace velto::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs one discovery inside the namespace and blocks until it ends, so the call takes about as
// long as the wait it is given.
std::vector<FoundDevice> discover_in(NetNamespace& ns, std::chrono::milliseconds wait) {
    return ns.spawn([wait] { return discover_detailed(test_controller(), wait, test_port); }).get();
}

struct LoopbackCase {
    const char* label;
    std::chrono::milliseconds wait;
    bool found;
};

void PrintTo(const LoopbackCase& c, std::ostream* os) {
    *os << c.label;
}

class ProberOnAgentHost : public NamespaceTest,
                          public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(ProberOnAgentHost, FindsTheLocalAgentThroughLoopbackUnlessItWaitsZero) {
    RunningAgent agent(*home_, test_agent("studio"));
    // Without this wait the probe could go out before the agent is listening, and the test would
    // fail by chance.
    ASSERT_TRUE(agent.listening());

    const std::vector<FoundDevice> found = discover_in(*home_, GetParam().wait);

    if (GetParam().found) {
        EXPECT_THAT(found, ElementsAre(FoundDevice{agent.info(), "127.0.0.1"}));
    } else {
        EXPECT_THAT(found, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         ProberOnAgentHost,
                         ::testing::Values(LoopbackCase{"listens_half_a_second", 500ms, true},
                                           LoopbackCase{"zero_wait", 0ms, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(NamespaceTest, AgentReachableOverTwoLinksIsListedOnce) {
    link_left();
    // Both links lead to the same namespace, so one agent can be reached at two addresses and may
    // answer twice with the same id.
    link_second(*left_);
    RunningAgent agent(*left_, test_agent("studio"));
    ASSERT_TRUE(agent.listening());

    const std::vector<FoundDevice> found = discover_in(*home_, 600ms);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].info, agent.info());
    // Either address is right, since it depends on which reply is taken first.
    EXPECT_THAT(found[0].ip, AnyOf("10.213.7.2", "10.213.8.2"));
}

// What a scripted agent sends back, and after how long, once the probe reaches it.
struct Reply {
    std::string datagram;
    std::chrono::milliseconds delay{0};
};

struct ScriptedCase {
    const char* label;
    // The agent at 10.213.7.2, then the one at 10.213.8.2; an empty datagram means silence.
    Reply left;
    Reply right;
    std::vector<FoundDevice> expected;
};

void PrintTo(const ScriptedCase& c, std::ostream* os) {
    *os << c.label;
}

// Waits for the first probe on the discovery port and answers its sender as scripted.
std::future<void> answer_first_probe(NetNamespace& ns, Reply reply) {
    // Signals that the socket is bound. The function returns only after that, so a probe sent by
    // the caller afterwards cannot be missed.
    std::promise<void> bound;
    std::future<void> ready = bound.get_future();
    std::future<void> done = ns.spawn([reply, bound = std::move(bound)]() mutable {
        Result<UdpSocket> socket = bcast_socket(ipv4_any, test_port);
        ASSERT_TRUE(socket) << socket.error().message;
        // Bounds the wait, so a probe that does not arrive fails the test instead of hanging it.
        ASSERT_TRUE(socket.value().set_read_timeout(3s));
        bound.set_value();
        std::vector<char> buffer(max_datagram_size);
        Result<std::optional<Datagram>> probe = socket.value().receive(buffer);
        // Two things can go wrong: the receive fails, or it times out and gives an empty optional.
        ASSERT_TRUE(probe && probe.value()) << "no probe arrived";
        std::this_thread::sleep_for(reply.delay);
        ASSERT_TRUE(
            socket.value().send_to(reply.datagram, probe.value()->from, probe.value()->port));
    });
    ready.wait();
    return done;
}

class ProberWithScriptedAgents : public NamespaceTest,
                                 public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(ProberWithScriptedAgents, ListsOneEntryPerIdFromAgentDatagramsOnly) {
    link_left();
    link_second(*right_);
    std::vector<std::future<void>> agents;
    if (!GetParam().left.datagram.empty()) {
        agents.push_back(answer_first_probe(*left_, GetParam().left));
    }
    if (!GetParam().right.datagram.empty()) {
        agents.push_back(answer_first_probe(*right_, GetParam().right));
    }

    std::vector<FoundDevice> found = discover_in(*home_, 700ms);

    // Replies may arrive in either order, so the list is sorted before the comparison. Comparing
    // addresses as text is enough here because the two differ in a single digit.
    std::sort(found.begin(), found.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return a.ip < b.ip; });
    EXPECT_EQ(found, GetParam().expected);
    for (std::future<void>& agent : agents) {
        // Waits until the agent's thread has finished and rethrows anything it threw.
        agent.get();
    }
}

// The twins share a name and, as the duplicate case requires, an id. They differ in the number
// given here, so the result shows which of the two replies was kept.
const DeviceInfo twin_first = test_agent("twin", 1111);
const DeviceInfo twin_second = test_agent("twin", 2222);
const DeviceInfo other = test_agent("other");

// In the duplicate row the second twin answers 250 ms late, well within the 700 ms that the client
// listens, so it is dropped for its id and not for its delay. A probe is ignored even though it is
// well formed, because it comes from someone who is searching, not from an agent.
INSTANTIATE_TEST_SUITE_P(
    Table,
    ProberWithScriptedAgents,
    ::testing::Values(
        ScriptedCase{"announce_counts_like_response",
                     {encode_msg(msg::Announce{.device = other})},
                     {},
                     {{other, "10.213.7.2"}}},
        ScriptedCase{"same_id_first_reply_wins",
                     {encode_msg(msg::Response{.device = twin_first})},
                     {encode_msg(msg::Response{.device = twin_second}), 250ms},
                     {{twin_first, "10.213.7.2"}}},
        ScriptedCase{"distinct_ids_both_listed",
                     {encode_msg(msg::Response{.device = twin_first})},
                     {encode_msg(msg::Announce{.device = other})},
                     {{twin_first, "10.213.7.2"}, {other, "10.213.8.2"}}},
        ScriptedCase{"probe_and_wrong_magic_ignored",
                     {encode_msg(msg::Probe{.from = other})},
                     {encode_msg(msg::Response{"VELTO2", 1, twin_first})},
                     {}},
        ScriptedCase{"garbage_ignored", {"{\"t\":\"Response\""}, {std::string(9000, '{')}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace velto::testing
